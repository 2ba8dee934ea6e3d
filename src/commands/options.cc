#include "commands/options.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "core/number_syntax.h"

namespace kavlin {
namespace {

bool parseSwitch(std::string_view v, bool& out) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (v == t) return out = true, true;
  }
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (v == f) return out = false, true;
  }
  return false;
}

// Each option names the field it sets; the field's type says how its value
// is read (a switch, text, an integer or a duration).
using OptionField =
    std::variant<bool Options::*, std::string Options::*, int64_t Options::*,
                 std::chrono::nanoseconds Options::*>;

struct OptionDef {
  const char* name;
  OptionField field;
};

const OptionDef kOptions[] = {
    {"agent", &Options::agent},
    {"message", &Options::message},
    {"request-id", &Options::requestId},
    {"after", &Options::after},
    {"follow", &Options::follow},
    {"jsonl", &Options::jsonl},
    {"json", &Options::json},
    {"timeout", &Options::timeout},
    {"url", &Options::url},
    {"api-key", &Options::apiKey},
    {"no-wait", &Options::noWait},
    {"wait", &Options::wait},
    {"local-only", &Options::localOnly},
    {"client", &Options::client},
    {"skills-dir", &Options::skillsDir},
};

// Sets the field from the option's value; false when the value does not
// parse. Only a switch may come without one ("--follow").
struct SetField {
  Options& o;
  const std::optional<std::string>& value;
  bool operator()(bool Options::*f) const {
    bool v = true;
    if (value && !parseSwitch(*value, v)) return false;
    o.*f = v;
    return true;
  }
  bool operator()(std::string Options::*f) const {
    // Relies on parseOptions having filled in a value for every field that is not a switch.
    o.*f = *value;
    return true;
  }
  bool operator()(int64_t Options::*f) const {
    auto n = parseInt64(*value);
    if (n) o.*f = *n;
    return n.has_value();
  }
  bool operator()(std::chrono::nanoseconds Options::*f) const {
    auto d = parseDuration(*value);
    if (d) o.*f = *d;
    return d.has_value();
  }
};

}  // namespace

std::vector<OptionSpec> optionTable() {
  std::vector<OptionSpec> table;
  for (const OptionDef& d : kOptions) {
    table.push_back({d.name, std::holds_alternative<bool Options::*>(d.field)});
  }
  return table;
}

Result<ParsedOptions> parseOptions(const std::vector<std::string>& args) {
  const Error bad("invalid option");
  ParsedOptions p;
  Options& o = p.options;
  size_t i = 0;
  while (i < args.size()) {
    const std::string& a = args[i];
    if (a.size() < 2 || a[0] != '-') break;  // "-" and words end the options
    size_t dashes = 1;
    if (a[1] == '-') {
      dashes = 2;
      if (a.size() == 2) {  // "--" ends the options and is dropped
        ++i;
        break;
      }
    }
    std::string_view name = std::string_view(a).substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return bad;
    std::optional<std::string> value;
    if (auto eq = name.find('='); eq != std::string_view::npos) {
      // Empty text after the = still counts as a value, so "--url=" sets an empty string and takes
      // no further argument.
      value = std::string(name.substr(eq + 1));
      name = name.substr(0, eq);
    }
    ++i;
    const OptionDef* def = nullptr;
    for (const OptionDef& s : kOptions) {
      if (name == s.name) def = &s;
    }
    if (!def) {
      // Help ends the parse at once: earlier options stay set, later arguments are neither checked
      // nor put in leftover.
      if (name == "help" || name == "h") {
        p.help = true;
        return p;
      }
      return bad;
    }
    // The next argument is taken whatever it looks like, so "--url --json" sets url to "--json". A
    // switch never takes it: "--follow false" turns follow on and stops at "false".
    if (!value && !std::holds_alternative<bool Options::*>(def->field)) {
      if (i >= args.size()) return bad;
      value = args[i++];
    }
    if (!std::visit(SetField{o, value}, def->field)) return bad;
  }
  p.leftover.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return p;
}

// For example, --url u auth login x becomes auth-login --url u x. The moved options come ahead of
// the command's own arguments, so when parseOptions reads them in order, a repeat after the
// command word wins.
Result<std::vector<std::string>> normalizeCLIArgs(
    const std::vector<std::string>& args) {
  std::vector<std::string> globals;
  size_t i = 0;
  while (i < args.size()) {
    const std::string& a = args[i];
    if (a == "--api-key" || a == "--url") {
      if (i + 1 >= args.size()) return Error("missing global option");
      globals.push_back(a);
      globals.push_back(args[i + 1]);
      i += 2;
    } else if (a.starts_with("--api-key=") || a.starts_with("--url=")) {
      globals.push_back(a);
      ++i;
    } else {
      break;
    }
  }
  // Global options without a command yield an empty list, not an error.
  if (i >= args.size()) return std::vector<std::string>{};
  std::string command = args[i++];
  if (command == "auth") {
    // A missing subcommand or a request for help becomes a plain help request, and the collected
    // globals are dropped.
    if (i >= args.size() || args[i] == "--help" || args[i] == "help") {
      return std::vector<std::string>{"--help"};
    }
    command = "auth-" + args[i++];
  }
  std::vector<std::string> out;
  out.reserve(1 + globals.size() + (args.size() - i));
  out.push_back(std::move(command));
  out.insert(out.end(), globals.begin(), globals.end());
  out.insert(out.end(), args.begin() + static_cast<std::ptrdiff_t>(i),
             args.end());
  return out;
}

}  // namespace kavlin
