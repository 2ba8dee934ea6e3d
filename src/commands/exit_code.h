// The process exit codes, and the one way a command reports a failure.
#pragma once

#include <string_view>

#include "core/io.h"
#include "core/result.h"

namespace kavlin {

enum class ExitCode : int {
  kOK = 0,
  kFailure = 2,
  // The local wait for a request ended; the request goes on in the service.
  kStillWaiting = 3,
  // auth logout: the service did not confirm the revocation.
  kRevocationUnconfirmed = 4,
  // The device approval is still pending; auth finish picks it up.
  kPending = 7,
};

// Writes `line` and a line feed on `err`; returns `code`.
ExitCode fail(Output& err, std::string_view line,
              ExitCode code = ExitCode::kFailure);

// kOK for a success, otherwise the error's text as a failure.
ExitCode exitCodeOf(Output& err, const Result<void>& r);
ExitCode exitCodeOf(Output& err, const Result<ExitCode>& r);

}  // namespace kavlin
