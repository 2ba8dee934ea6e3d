/*
 * Login and logout both fail at once with an error, reading no input and writing no output.
 */
#include "kavlin/commands.h"
#include "kavlin/not_yet.h"

namespace kavlin {
Result<void> runLogin(const ContextPtr&, Input&, Output&, Output&,
                      const std::string&, const std::string&) {
  return KAVLIN_NOT_YET("login");
}
Result<void> runLogout(Output&, Output&) { return KAVLIN_NOT_YET("logout"); }
}  // namespace kavlin
