/*
 * Agent commands fail here with an error result, whatever their arguments are.
 */
#include "kavlin/commands.h"
#include "kavlin/not_yet.h"

namespace kavlin {
Result<int> runAgentCommand(const ContextPtr&, const std::string&,
                            const Options&, Output&, Output&) {
  return KAVLIN_NOT_YET("this command");
}
}  // namespace kavlin
