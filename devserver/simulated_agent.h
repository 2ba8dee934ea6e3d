// What a hosted agent does with a Run Now message in the stand-in: a fixed
// script of progress steps and a final reply, or a failure when the message
// asks for one (it contains "fail").
#pragma once

#include <optional>
#include <string>

namespace devserver {

struct AgentStep {
  std::string type;  // "accepted", "progress", "reply", "failed"
  std::string text;
  std::string state;  // the receipt's state after this step
};

// Step `index` of the script for `message` sent to the agent named
// `agentName`; nullopt past the last step.
std::optional<AgentStep> agentStep(const std::string& agentName,
                                   const std::string& message, int index);

}  // namespace devserver
