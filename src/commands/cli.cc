/*
 * Turns a command line into one handler call and an exit code. Run normalizes the arguments, which
 * joins "auth login" into "auth-login", and dispatch takes the first word as the command and
 * parses the rest as options. Help, skill and version requests are answered before any handler
 * runs. A handler's exit code passes through unchanged.
 */
#include "commands/cli.h"

#include "commands/commands.h"
#include "commands/options.h"
#include "core/build_info.h"

namespace kavlin {
namespace {

struct Route {
  std::string_view word;
  Handler run;
};

// Words are compared whole, so the order of entries does not matter. A new command needs an entry
// here, and its usage line in helpText is written separately.
const Route kRoutes[] = {
    {"login", runLogin},
    {"logout", runLogout},
    {"auth-login", runAuthLogin},
    {"auth-finish", runAuthFinish},
    {"auth-status", runAuthStatus},
    {"auth-logout", runAuthLogout},
    {"agents", runAgents},
    {"run-now", runRunNow},
    {"events", runEvents},
    {"request", runRequest},
    {"integrate", runIntegrate},
};

ExitCode dispatch(const ContextPtr& ctx, const std::vector<std::string>& args,
                  const Streams& io) {
  Output& out = io.out;
  Output& err = io.err;
  if (args.empty() || args[0] == "--help" || args[0] == "help") {
    out.write(helpText());
    return ExitCode::kOK;
  }
  if (args[0] == "--skill") {
    out.write(skillDocument());
    return ExitCode::kOK;
  }
  if (args[0] == "--version") {
    out.write(std::string(kVersion) + "\n");
    return ExitCode::kOK;
  }

  const std::string& command = args[0];
  // Options are parsed before the command word is looked up, so an unknown command followed by
  // --help still prints the help and ends with kOK, and one with a bad option is reported as an
  // invalid option.
  auto parsed =
      parseOptions(std::vector<std::string>(args.begin() + 1, args.end()));
  if (!parsed) return fail(err, "invalid option; see --help");
  if (parsed->help) {
    out.write(helpText());
    return ExitCode::kOK;
  }
  if (!parsed->leftover.empty()) {
    return fail(err, "unexpected positional arguments");
  }
  for (const Route& r : kRoutes) {
    if (command == r.word) {
      // The Invocation borrows the context, the options and the streams, and its command views a
      // string in args; a handler must not keep any of them after it returns.
      return r.run({ctx, command, parsed->options, io.in, out, err});
    }
  }
  // Reached only when no route matched: "auth-foo" gets the auth message, "foo" the general one.
  if (command.starts_with("auth-")) {
    return fail(err, "unknown auth command; see --help");
  }
  return fail(err, "unknown command; see --help");
}

}  // namespace

std::string helpText() {
  std::string s;
  // Only a starting capacity; the string grows if the text is longer.
  s.reserve(1800);
  s += "kavlin-agent \xE2\x80\x94 connect to an existing Orlim Kavlin Agent "
       "over HTTPS\n";
  s += "\n";
  s += "  kavlin-agent --help | --skill | --version\n";
  s += "  kavlin-agent login [--url ";
  // Taken from the constant so the help shows the default origin the program is built with.
  s += kDefaultOrigin;
  s += "]\n";
  s += "  kavlin-agent logout\n"
       "  kavlin-agent auth login [--no-wait] [--wait 600s] [--url ORIGIN]\n"
       "  kavlin-agent auth finish [--wait 600s]\n"
       "  kavlin-agent auth status [--json]\n"
       "  kavlin-agent auth logout [--local-only]\n"
       "  kavlin-agent agents [--json]\n"
       "  kavlin-agent run-now --agent ID --message TEXT [--request-id ID] "
       "[--follow] [--jsonl] [--timeout 300]\n"
       "  kavlin-agent events --agent ID [--request-id ID] [--after CURSOR] "
       "[--follow] [--jsonl] [--timeout 300]\n"
       "  kavlin-agent request --agent ID --request-id ID [--json]\n"
       "  kavlin-agent integrate --client codex|claude|workbuddy|all "
       "[--skills-dir DIR]\n"
       "\n"
       "API Key priority: --api-key > KAVLIN_AGENT_API_KEY > saved login key > "
       "device\n"
       "credential. Global --api-key and --url may precede or follow a "
       "command. Legacy\n"
       "login still accepts a key via hidden input. auth login prints a "
       "browser link and\n"
       "user code, then waits for explicit approval. --no-wait saves a "
       "private .pending\n"
       "file for auth finish. Exit 7 means device approval is still pending; "
       "Ctrl-C keeps\n"
       "it. auth logout revokes the selected credential and removes matching "
       "local copies;\n"
       "legacy logout only removes local configuration. Device credentials "
       "last 30 days.\n"
       "Configuration is a private user file; KAVLIN_AGENT_CONFIG selects "
       "another file.\n"
       "--jsonl writes only\n"
       "JSON lines to stdout. Diagnostics use stderr. Exit 3 means still "
       "waiting;\n"
       "Ctrl-C ends local waiting and leaves the cloud task running.\n"
       "WorkBuddy exports an import ZIP unless --skills-dir selects its actual "
       "skills\n"
       "directory. Installing a skill file requires a new client session to "
       "discover it.\n";
  return s;
}

int Run(const ContextPtr& ctx, const std::vector<std::string>& rawArgs,
        const Streams& io) {
  // Arguments that cannot be normalized never reach dispatch; they end with kFailure, exit code 2.
  auto normalized = normalizeCLIArgs(rawArgs);
  if (!normalized) {
    return static_cast<int>(
        fail(io.err, "invalid command or global option; see --help"));
  }
  return static_cast<int>(dispatch(ctx, *normalized, io));
}

}  // namespace kavlin
