// The halves of the auth command group that runAuth hands over to: the poll
// loop of a device login, and status and logout. Each prints its own lines
// and returns the process exit code.
#pragma once

#include <chrono>
#include <string>

#include "commands/exit_code.h"
#include "core/clock.h"
#include "core/context.h"
#include "core/io.h"
#include "core/json.h"
#include "service/client.h"

namespace kavlin {

// Polls for the approval of the pending device login at `origin` until it is
// approved (0, credential saved), refused or broken (2), or the wait ends or
// the user interrupts (7, pending file kept for a later run). Polls are
// paced and the wait is measured on `time`.
ExitCode finishAuth(const ContextPtr& ctx, const std::string& origin,
                    const std::string& configPath,
                    std::chrono::nanoseconds wait, Output& out, Output& err,
                    Timekeeper& time = realTime());

// Revokes a freshly issued credential that could not be kept, on a 5-second
// budget of its own that an interrupt does not cut. Warns when it fails.
void revokeUnsavedCredential(const std::string& origin,
                             const std::string& credential, Output& err);

// Prints which credential is selected and what the service says of it.
ExitCode authStatus(const ContextPtr& ctx, const Client& client,
                    const std::string& source, Output& out, Output& err);

// Revokes the selected credential at the service (unless `localOnly`), then
// removes the saved copies of it and any pending device login. 4 when the
// service did not confirm the revocation of a selected credential.
ExitCode logoutAuth(const ContextPtr& ctx, const Client& client,
                    const std::string& source, bool localOnly,
                    const std::string& configPath, Output& out, Output& err);

enum class Revocation { kConfirmed, kAlreadyInvalid, kFailed };

// POST /api/v1/auth/revoke carrying the client's credential. Any 2xx answer
// confirms it whatever its body (an empty 200 or a 204 included); a 401
// says the credential was no longer valid.
Revocation revokeCredential(const ContextPtr& ctx, const Client& client);

// The members of a credential object that may be shown; nothing else.
Json credentialSummary(const Json& credential);

}  // namespace kavlin
