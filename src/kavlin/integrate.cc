/*
 * integrate returns an error at once and writes no output.
 */
#include "kavlin/commands.h"
#include "kavlin/not_yet.h"

namespace kavlin {
Result<void> integrate(const std::string&, const std::string&, Output&) {
  return KAVLIN_NOT_YET("integrate");
}
}  // namespace kavlin
