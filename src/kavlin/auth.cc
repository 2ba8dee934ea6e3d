/*
 * Reports auth as unavailable on the error output and returns 2, ignoring its other arguments.
 */
#include "kavlin/commands.h"

namespace kavlin {
int runAuth(const ContextPtr&, const std::string&, Output&, Output& err,
            const std::string&, const std::string&, bool, bool,
            std::chrono::nanoseconds) {
  err.write("auth is not available in this build yet\n");
  return 2;
}
}  // namespace kavlin
