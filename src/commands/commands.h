// Command handlers that Run dispatches to. A handler returning an Error has
// it printed as one line on standard error with exit code 2.
#pragma once

#include <chrono>
#include <string>

#include "commands/options.h"
#include "core/context.h"
#include "core/io.h"
#include "core/result.h"

namespace kavlin {

// agents, run-now, events, request: 0 or 3 (local waiting ended).
Result<int> runAgentCommand(const ContextPtr& ctx, const std::string& command,
                            const Options& opts, Output& out, Output& err);

Result<void> runLogin(const ContextPtr& ctx, Input& in, Output& out,
                      Output& err, const std::string& url,
                      const std::string& apiKey);
Result<void> runLogout(Output& out, Output& err);

Result<void> integrate(const std::string& client, const std::string& skillsDir,
                       Output& out);

// The auth group prints its own lines and returns its own exit code.
int runAuth(const ContextPtr& ctx, const std::string& sub, Output& out,
            Output& err, const std::string& url, const std::string& apiKey,
            bool noWait, bool localOnly, std::chrono::nanoseconds wait);

}  // namespace kavlin
