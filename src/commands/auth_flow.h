// The parts of the auth command group that auth.cc hands over to: the poll
// loop of a device login (auth_finish.cc), status (auth_status.cc) and
// logout (auth_logout.cc). Each returns the process
// exit code as a value (kPending and kRevocationUnconfirmed included) or an
// error, which the handler prints.
#pragma once

#include <chrono>
#include <string>

#include "commands/commands.h"
#include "commands/exit_code.h"
#include "core/clock.h"
#include "core/context.h"
#include "core/io.h"
#include "store/config.h"

namespace kavlin {

// The origin and credential an auth subcommand works with, and where the
// configuration lives.
struct AuthSelection {
  clientConfig selected;
  std::string configPath;
};

// A pending device login to wait for.
struct DeviceWait {
  std::string origin;
  std::string configPath;
  std::chrono::nanoseconds wait;
  // Polls are paced and the wait is measured on it.
  Timekeeper* time = &realTime();
};

// Polls for the approval of the pending device login until it is approved
// (kOK, credential saved), refused or broken (an error), or the wait ends or
// the user interrupts (kPending, pending file kept for a later run).
Result<ExitCode> authFinish(const ContextPtr& ctx, const DeviceWait& login,
                            Output& out, Output& err);

// Revokes a freshly issued credential that could not be kept, on a 5-second
// budget of its own that an interrupt does not cut. Warns when it fails.
void revokeUnsavedCredential(const std::string& origin,
                             const std::string& credential, Output& err);

// Prints which credential is selected and what the service says of it.
Result<ExitCode> authStatus(const Invocation& call, const AuthSelection& sel);

// Revokes the selected credential at the service (unless --local-only),
// then removes the saved copies of it and any pending device login.
// kRevocationUnconfirmed when the service did not confirm the revocation of
// a selected credential.
Result<ExitCode> authLogout(const Invocation& call, const AuthSelection& sel);

}  // namespace kavlin
