/*
 * Turns the help text and the option table into one CliModel and reports an error where the two
 * disagree. readCli loads the table first, because option names found in the help text are looked
 * up in it, then walks the help lines once, forwards: title, synopses, notes. groups and
 * valueOptions only derive views from a finished model.
 */
#include "cli_model.h"

#include <algorithm>
#include <regex>
#include <set>
#include <string_view>

#include "commands/cli.h"
#include "commands/options.h"

namespace kavlin::docgen {
namespace {

constexpr std::string_view kDash = " \xE2\x80\x94 ";  // the title's em dash

// Empty parts are kept, so "a\n" split at the line feed gives "a" and "", and an empty string
// gives one empty part.
std::vector<std::string> splitOn(const std::string& s, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == sep) {
      parts.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// Accepts "run-now" but not "ID", "--agent" or "[--json]", which is how readCli finds the end of a
// command's name.
bool isWord(const std::string& t) {
  return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || c == '-';
  }) && t[0] != '-';
}

// A global option is one that the normaliser moves from before the command
// word to behind it; asking it keeps that rule in one place.
bool isGlobal(const OptionSpec& o) {
  if (o.isSwitch) return false;
  auto moved = normalizeCLIArgs({"--" + std::string(o.name), "v", "agents"});
  return moved && !moved->empty() && (*moved)[0] == "agents";
}

}  // namespace

Result<CliModel> readCli() {
  CliModel m;
  for (const OptionSpec& o : optionTable()) {
    m.options.push_back({std::string(o.name), o.isSwitch});
    if (isGlobal(o)) m.globals.emplace_back(o.name);
  }
  std::set<std::string> known;
  for (const OptionModel& o : m.options) known.insert(o.name);

  const std::string help = helpText();
  std::vector<std::string> lines = splitOn(help, '\n');
  // A final line feed leaves an empty last part, which is required here and then dropped.
  if (lines.size() < 4 || !lines.back().empty()) {
    return Error("help text: too short or not ended by a line feed");
  }
  lines.pop_back();
  size_t dash = lines[0].find(kDash);
  if (dash == std::string::npos) return Error("help text: no title dash");
  m.program = lines[0].substr(0, dash);
  m.summary = lines[0].substr(dash + kDash.size());

  const std::string indent = "  " + m.program + " ";
  // Group 1 is the option's name. Group 3 matches only lower-case alternatives with at least one
  // bar: "--x a|b" gives "a|b", while "--x ID" leaves it unmatched.
  const std::regex optionRe("--([a-z][a-z0-9-]*)( ([a-z]+(\\|[a-z]+)+))?");
  // Synopses start at the third line; the first is the title and the second is passed over unread.
  size_t i = 2;
  for (; i < lines.size() && lines[i].starts_with(indent); ++i) {
    // Drops the two spaces of the indent but keeps the program's name, so tokens[0] is the program
    // and the command starts at tokens[1].
    const std::string synopsis = lines[i].substr(2);
    std::vector<std::string> tokens = splitOn(synopsis, ' ');
    // A line such as "prog --help | --version" lists requests, not a command; the bars between
    // them are skipped.
    if (tokens.size() >= 2 && tokens[1].starts_with("--")) {
      for (size_t t = 1; t < tokens.size(); ++t) {
        if (tokens[t].starts_with("--")) m.requests.push_back(tokens[t]);
      }
      continue;
    }
    CommandModel c;
    c.synopsis = synopsis;
    size_t t = 1;
    for (; t < tokens.size() && isWord(tokens[t]); ++t) {
      c.name += (c.name.empty() ? "" : " ") + tokens[t];
    }
    if (c.name.empty()) return Error("help text: no command in: " + synopsis);
    for (std::sregex_iterator it(synopsis.begin(), synopsis.end(), optionRe),
         end;
         it != end; ++it) {
      std::string name = (*it)[1];
      if (!known.count(name)) {
        return Error("help text names an unknown option --" + name);
      }
      // An option shown twice in a synopsis is kept once, at its first place.
      if (std::find(c.options.begin(), c.options.end(), name) ==
          c.options.end()) {
        c.options.push_back(name);
      }
      if ((*it)[3].matched) m.choices[name] = splitOn((*it)[3], '|');
    }
    m.commands.push_back(std::move(c));
  }
  if (m.requests.empty() || m.commands.empty()) {
    return Error("help text: no synopsis lines");
  }
  for (; i < lines.size() && lines[i].empty(); ++i) {
  }
  m.notes.assign(lines.begin() + static_cast<std::ptrdiff_t>(i), lines.end());

  // Every option of the parser is named somewhere in the help text.
  for (const OptionModel& o : m.options) {
    if (help.find("--" + o.name) == std::string::npos) {
      return Error("the help text never names --" + o.name);
    }
  }
  return m;
}

// "auth login" adds "login" under "auth"; a command of one word adds nothing. Second words stay in
// help order, while the map sorts the groups.
std::map<std::string, std::vector<std::string>> groups(const CliModel& m) {
  std::map<std::string, std::vector<std::string>> g;
  for (const CommandModel& c : m.commands) {
    size_t space = c.name.find(' ');
    if (space != std::string::npos) {
      g[c.name.substr(0, space)].push_back(c.name.substr(space + 1));
    }
  }
  return g;
}

std::vector<std::string> valueOptions(const CliModel& m) {
  std::vector<std::string> v;
  for (const OptionModel& o : m.options) {
    if (!o.isSwitch) v.push_back(o.name);
  }
  return v;
}

}  // namespace kavlin::docgen
