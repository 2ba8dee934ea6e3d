// Command handlers that Run dispatches to. Every handler has one shape: the
// command's invocation in, the process exit code out; each prints its own
// lines (an error as one line on standard error, with kFailure).
#pragma once

#include <string_view>

#include "commands/exit_code.h"
#include "commands/options.h"
#include "core/context.h"
#include "core/io.h"

namespace kavlin {

struct Invocation {
  const ContextPtr& ctx;
  std::string_view command;  // the command word: "agents", "auth-login"
  const Options& options;
  Input& in;
  Output& out;
  Output& err;
};

using Handler = ExitCode (*)(const Invocation&);

// The agent commands; run-now and events may end with kStillWaiting.
ExitCode runAgents(const Invocation& call);
ExitCode runRunNow(const Invocation& call);
ExitCode runEvents(const Invocation& call);
ExitCode runRequest(const Invocation& call);
// Legacy login with a client API key, and the local-only logout.
ExitCode runLogin(const Invocation& call);
ExitCode runLogout(const Invocation& call);
ExitCode runIntegrate(const Invocation& call);
// The auth group ("auth login" arrives as "auth-login"). login and finish
// may end with kPending, logout with kRevocationUnconfirmed.
ExitCode runAuthLogin(const Invocation& call);
ExitCode runAuthFinish(const Invocation& call);
ExitCode runAuthStatus(const Invocation& call);
ExitCode runAuthLogout(const Invocation& call);

}  // namespace kavlin
