/*
 * Maps results to exit codes, with failures going through one function.
 */
#include "commands/exit_code.h"

#include <string>

namespace kavlin {

ExitCode fail(Output& err, std::string_view line, ExitCode code) {
  // Joined first so the text and its line feed leave in one write.
  std::string text(line);
  text.push_back('\n');
  err.write(text);
  return code;
}

ExitCode exitCodeOf(Output& err, const Result<void>& r) {
  return r ? ExitCode::kOK : fail(err, r.error().message());
}

ExitCode exitCodeOf(Output& err, const Result<ExitCode>& r) {
  return r ? *r : fail(err, r.error().message());
}

}  // namespace kavlin
