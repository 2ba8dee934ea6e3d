// What the manual says beyond the help text. Descriptions are keyed by the
// command and option names that the model reads from the program, and each
// side must match the other.
#include <algorithm>
#include <map>
#include <set>

#include "core/build_info.h"
#include "manual.h"

namespace kavlin::docgen {
namespace {

using Kind = Block::Kind;

// Keys are the exact tokens of the help text, dashes included, unlike those of kOptions.
// commandsSection fails on a request without an entry and on an entry without a request.
const std::map<std::string, std::string> kRequests = {
    {"--help",
     "Prints the help text (also the word help, no arguments, or -h and "
     "--help after a command word)."},
    {"--skill",
     "Writes the skill document that integrate installs, unchanged."},
    {"--version", "Prints the version."},
};

// Keys are the names readCli builds, with one space between two words. A command added to the help
// text needs an entry here, or manual fails and the generator exits before it writes its first
// file. Fixed option values need not be listed in the text: commandsSection appends them from the
// model.
const std::map<std::string, std::string> kCommands = {
    {"login",
     "Signs in with a client API key read from standard input (without echo "
     "on a console) or given by --api-key, and saves it in the private "
     "configuration for the origin of --url or the built-in default."},
    {"logout",
     "Removes the saved configuration; the service is not contacted."},
    {"auth login",
     "Starts a device login: prints a verification link and a user code for "
     "the user to approve in a browser, then waits up to --wait for the "
     "approval. With --no-wait it saves the pending login and exits with 7."},
    {"auth finish",
     "Goes on with a pending device login, waiting up to --wait for the "
     "approval, and saves the issued credential."},
    {"auth status",
     "Shows the selected credential's source, account, name and expiry, "
     "never its value."},
    {"auth logout",
     "Revokes the selected credential in the service and removes the "
     "matching local copies and any pending login. With --local-only it "
     "removes both local sign-ins without contacting the service."},
    {"agents", "Lists the agents that the credential may use."},
    {"run-now",
     "Submits a Run Now follow-up message to an agent under a request "
     "identifier (--request-id, or a new one that it prints). With --follow "
     "it then follows the request's progress to its final reply."},
    {"events",
     "Reads one page of an agent's public events after --after, or with "
     "--follow follows them, limited to one request when --request-id is "
     "given."},
    {"request", "Reads the receipt of one request."},
    {"integrate",
     "Installs the skill document for AI coding clients. An existing "
     "different file is never overwritten. WorkBuddy gets an import ZIP "
     "unless --skills-dir names its actual skills directory."},
};

// value does two jobs: it is printed after the option's name, and being empty or not it states the
// option's kind, which optionsSection compares with the parser's table.
struct OptionText {
  std::string value;  // the value's placeholder; empty for a switch
  std::string text;
};

// Keys are names without dashes, as in OptionModel. Their order here does not matter, since the
// page follows the parser's table. Only names and kinds are checked against the program: defaults
// and ranges in the prose, such as 300 seconds for timeout, have to be kept in step by hand.
const std::map<std::string, OptionText> kOptions = {
    {"agent", {"ID", "The existing agent's identifier (see agents)."}},
    {"message", {"TEXT", "The Run Now note for run-now."}},
    {"request-id",
     {"ID",
      "The idempotency key of a submission, and the receipt to read. Retry "
      "a submission only with the same identifier."}},
    {"after", {"CURSOR", "The business event cursor to read after."}},
    {"follow",
     {"", "Receive messages until this request finishes, or --timeout."}},
    {"jsonl",
     {"",
      "Write JSON lines for agents; standard output carries nothing "
      "else."}},
    {"json", {"", "Write JSON output."}},
    {"timeout",
     {"SECONDS",
      "The longest local wait of a follow, 1 to 86400 seconds (default "
      "300). Decimal, or with a 0x, 0o or 0b prefix."}},
    {"url",
     {"ORIGIN",
      "The web origin of the service: https, or http on a loopback host. "
      "A credential saved for another origin is never sent to it."}},
    {"api-key",
     {"KEY",
      "The client access API key. Prefer KAVLIN_AGENT_API_KEY or the hidden "
      "input of login: a key on the command line shows in process lists "
      "and shell history."}},
    {"no-wait",
     {"",
      "Save the device authorization for auth finish instead of "
      "waiting."}},
    {"wait",
     {"DURATION",
      "How long to wait for device approval, such as 600s, 10m or 1h30m "
      "(default 600s)."}},
    {"local-only", {"", "Remove the local credentials without revoking them."}},
    {"client", {"CLIENT", "The skill client for integrate (default all)."}},
    {"skills-dir", {"DIR", "The actual WorkBuddy skills directory."}},
};

Block para(std::string text) { return {Kind::kParagraph, "", std::move(text)}; }
Block item(std::string term, std::string text) {
  return {Kind::kItem, std::move(term), std::move(text)};
}
// Callers end each line of the text with a line feed, the last one included.
Block code(std::string text) { return {Kind::kCode, "", std::move(text)}; }
// The title goes into text, not term, so code that renders a subsection has to read it from there.
Block sub(std::string title) {
  return {Kind::kSubsection, "", std::move(title)};
}

// The separator is added only once s has content: "--help" and "--skill" with " | " give "--help |
// --skill", and an empty list gives an empty string. An empty entry in the middle still brings its
// separator, so "a", "", "b" joined by a space has two spaces.
std::string joined(const std::vector<std::string>& v, const std::string& sep) {
  std::string s;
  for (const std::string& x : v) s += (s.empty() ? "" : sep) + x;
  return s;
}

// Compares names in both directions. Building the blocks finds a request or command without a
// description; the loop at the end finds a description that nothing used.
Result<Section> commandsSection(const CliModel& m) {
  Section s{"COMMANDS", {}};
  // Requests and commands can share one set without clashing: requests start with "--", and
  // readCli never lets a command word start with a dash.
  std::set<std::string> described;
  for (const std::string& r : m.requests) {
    auto d = kRequests.find(r);
    if (d == kRequests.end()) return Error("no description of " + r);
    s.blocks.push_back(item(m.program + " " + r, d->second));
    described.insert(r);
  }
  for (const CommandModel& c : m.commands) {
    auto d = kCommands.find(c.name);
    if (d == kCommands.end()) return Error("no description of " + c.name);
    std::string text = d->second;
    // Finds the first option in the synopsis that has fixed values; a second one would not be
    // mentioned. With the choices a and b for client, the text gains " --client takes a, b.".
    auto choice =
        std::find_if(c.options.begin(), c.options.end(),
                     [&](const auto& o) { return m.choices.count(o); });
    if (choice != c.options.end()) {
      text += " --" + *choice + " takes " +
              joined(m.choices.at(*choice), ", ") + ".";
    }
    // The printed term is the whole usage line, but the name alone is recorded below, because that
    // is the key the final check looks up.
    s.blocks.push_back(item(c.synopsis, text));
    described.insert(c.name);
  }
  // The braced list works because both maps have the same type. kOptions has another value type
  // and is checked in optionsSection instead.
  for (const auto& table : {kRequests, kCommands}) {
    for (const auto& [name, text] : table) {
      if (!described.count(name)) {
        return Error("a description of " + name + ", which --help omits");
      }
    }
  }
  return s;
}

// Lists the options in the order of the parser's table and fails on a missing description, a wrong
// kind or a surplus description.
Result<Section> optionsSection(const CliModel& m) {
  // joined puts nothing before the first name, hence the literal "--" ahead of it: globals a and b
  // read "--a and --b".
  Section s{"OPTIONS",
            {para("Every command accepts every option and ignores those it "
                  "does not read. An option is written with one or two "
                  "dashes; its value follows as the next argument or after "
                  "\"=\". A switch never takes the next argument, and "
                  "--follow=false turns it off. \"--\" ends the options. "
                  "--" +
                  joined(m.globals, " and --") +
                  " may also stand before the command word.")}};
  for (const OptionModel& o : m.options) {
    auto d = kOptions.find(o.name);
    if (d == kOptions.end()) return Error("no description of --" + o.name);
    // An empty placeholder must go with a switch and a filled one with a value option. "agent" has
    // "ID" and is no switch, so it passes; were "json" to start taking a value, its empty
    // placeholder would stop the build of the page here.
    if (d->second.value.empty() != o.isSwitch) {
      return Error("--" + o.name + " is described as the wrong kind");
    }
    std::string term = "--" + o.name;
    if (!o.isSwitch) term += " " + d->second.value;
    s.blocks.push_back(item(term, d->second.text));
  }
  // By now each option of the model has been found, so with unique names in the table a different
  // size means a surplus entry. With 15 descriptions and 14 options this fails; the sizes alone
  // cannot tell which entry it is, so the message names none.
  if (kOptions.size() != m.options.size()) {
    return Error("a description of an option that the program lacks");
  }
  return s;
}

// Fixed text that takes nothing from the model, so no check notices when the program's exit codes
// change. Status 7 is also mentioned in the description of "auth login" in kCommands, and the two
// must agree.
Section exitSection() {
  return {"EXIT STATUS",
          {item("0",
                "Done: the command did its work; a follow ended with "
                "the request's completion."),
           item("2",
                "Failure of any kind; one line on standard error says "
                "why."),
           item("3",
                "Local waiting ended (--timeout or Ctrl-C) while the "
                "request goes on in the service. Resume with events "
                "--follow; never resubmit with a new identifier."),
           item("4",
                "auth logout removed the local copies, but the service "
                "did not confirm the revocation: revoke the key in the "
                "website's client access settings."),
           item("7",
                "Device approval is still pending, or waiting for it "
                "was interrupted; the pending login is kept for auth "
                "finish.")}};
}

// The default origin comes from the build information, so the page shows the value that was built
// in. The std::string around the first literal makes + join strings instead of working on
// pointers.
Section environmentSection() {
  return {
      "ENVIRONMENT",
      {para("An empty value counts as unset. Options come first, then "
            "these variables, then the configuration file, then the "
            "built-in default."),
       item("KAVLIN_AGENT_URL",
            std::string("The service's origin when --url is absent "
                        "(built-in default ") +
                kDefaultOrigin + ")."),
       item("KAVLIN_AGENT_API_KEY", "The credential when --api-key is absent."),
       item("KAVLIN_AGENT_CONFIG",
            "Another configuration file; its pending login is the same "
            "name with \".pending\" appended."),
       item("HTTPS_PROXY, HTTP_PROXY, NO_PROXY",
            "Proxy settings, in the usual way; loopback hosts are never "
            "proxied."),
       item("XDG_CONFIG_HOME, XDG_CACHE_HOME, HOME",
            "Where the files below live on Linux."),
       item("AppData, LocalAppData, USERPROFILE",
            "Where the files below live on Windows.")}};
}

// Blocks form a flat list, so an item belongs to Linux or Windows only by standing after that
// subsection's title; a new path has to go into the right run. The doubled backslashes are C++
// escapes for single ones, and nothing is escaped for roff at this point. The pending files follow
// the ".pending" rule given in environmentSection.
Section filesSection() {
  return {
      "FILES",
      {para("The configuration directory is private (0700, files 0600 "
            "on Unix; a user-only access list on Windows) and its files "
            "are replaced atomically. Skill files are created 0644 in "
            "0755 directories and never overwritten."),
       sub("Linux"),
       item("$XDG_CONFIG_HOME/kavlin-agent/config.json",
            "The saved origin and credentials (default "
            "~/.config/kavlin-agent/config.json)."),
       item("$XDG_CONFIG_HOME/kavlin-agent/config.json.pending",
            "A device login waiting for approval; holds its secret."),
       item("~/.agents/skills/kavlin-agent/SKILL.md", "The skill for codex."),
       item("~/.claude/skills/kavlin-agent/SKILL.md", "The skill for claude."),
       item("$XDG_CACHE_HOME/kavlin-agent/workbuddy-kavlin-agent.zip",
            "The import package for workbuddy (default under "
            "~/.cache)."),
       sub("Windows"),
       item("%AppData%\\kavlin-agent\\config.json",
            "The saved origin and credentials."),
       item("%AppData%\\kavlin-agent\\config.json.pending",
            "A device login waiting for approval; holds its secret."),
       item("%USERPROFILE%\\.agents\\skills\\kavlin-agent\\SKILL.md",
            "The skill for codex."),
       item("%USERPROFILE%\\.claude\\skills\\kavlin-agent\\SKILL.md",
            "The skill for claude."),
       item("%LocalAppData%\\kavlin-agent\\workbuddy-kavlin-agent.zip",
            "The import package for workbuddy.")}};
}

// Each paragraph introduces the code block after it, so they have to stay in pairs. The commands
// spell out the program's name and options as literals, and a rename is not picked up from the
// model here.
Section examplesSection() {
  return {"EXAMPLES",
          {para("Sign in with a device login, then pick an agent:"),
           code("kavlin-agent auth login --no-wait\n"
                "kavlin-agent auth finish --wait 600s\n"
                "kavlin-agent agents --json\n"),
           para("Send a follow-up and follow it to the reply as JSON lines; "
                "after exit 3, resume from the last cursor:"),
           code("kavlin-agent run-now --agent ID --message \"TEXT\" --follow "
                "--jsonl\n"
                "kavlin-agent events --agent ID --request-id R --after "
                "CURSOR --follow --jsonl\n"
                "kavlin-agent request --agent ID --request-id R --json\n"),
           para("Sign in with a key from the environment for one command, "
                "and install the skill for every client:"),
           code("KAVLIN_AGENT_API_KEY=... kavlin-agent agents\n"
                "kavlin-agent integrate --client all\n")}};
}

}  // namespace

// Sections are appended in the order in which they are printed. The first error ends the work and
// the partly built page is dropped, so a caller gets a full page or none.
Result<std::vector<Section>> manual(const CliModel& m) {
  std::vector<Section> page;
  // The form "name - summary" with a plain hyphen is what the indexers behind whatis and apropos
  // read from a manual page, which is why the title's em dash is not carried over.
  page.push_back({"NAME", {para(m.program + " - " + m.summary)}});
  // All requests share the first line, such as "kavlin-agent --help | --skill | --version", and
  // each command then gets a line of its own in help order.
  std::string synopsis = m.program + " " + joined(m.requests, " | ") + "\n";
  for (const CommandModel& c : m.commands) synopsis += c.synopsis + "\n";
  page.push_back({"SYNOPSIS", {code(synopsis)}});
  // The notes are lines of the help text; joining them with spaces undoes its line breaks, so they
  // become one paragraph that can be wrapped afresh.
  page.push_back(
      {"DESCRIPTION",
       {para(m.program +
             " reaches the web service that hosts the user's existing remote "
             "agents. It lists them, submits a Run Now follow-up under an "
             "idempotency key, follows its public progress and final reply, "
             "signs in by a device authorization or a pasted API key, and "
             "installs its skill document into AI coding clients. It runs no "
             "model and starts no local agent: all work happens in the "
             "service."),
        para(joined(m.notes, " "))}});
  // The result has to be tested before it is dereferenced, since it holds either a section or an
  // error. The section is moved into the page because it is not used again here.
  auto commands = commandsSection(m);
  if (!commands) return commands.error();
  page.push_back(std::move(*commands));
  auto options = optionsSection(m);
  if (!options) return options.error();
  page.push_back(std::move(*options));
  // The remaining sections are fixed text and return a plain Section, so there is no error to pass
  // on.
  page.push_back(exitSection());
  page.push_back(environmentSection());
  page.push_back(filesSection());
  page.push_back(examplesSection());
  return page;
}

}  // namespace kavlin::docgen
