/*
 * Plays an agent's script without keeping any state: the caller passes a step index and gets back
 * the event type, its text and the request's new state. Steps 0 to 3 report progress, step 4 ends
 * with a reply or a failure chosen from the message, and other indexes give nullopt. The caller
 * stores the index and raises it after each step.
 */
#include "simulated_agent.h"

#include "text.h"

namespace devserver {
namespace {

// The message as quoted in progress lines: one line, at most 60 bytes, cut
// on a character boundary.
std::string excerpt(const std::string& message) {
  std::string one;
  for (char c : trimSpace(message)) {
    one += (c == '\n' || c == '\r' || c == '\t') ? ' ' : c;
  }
  if (one.size() <= 60) return one;
  size_t cut = 57;
  // 57 bytes and three dots make 60. UTF-8 continuation bytes start with the bits 10, so the cut
  // moves back to the first byte of a character.
  while (cut > 0 && (static_cast<unsigned char>(one[cut]) & 0xc0) == 0x80) {
    --cut;
  }
  return one.substr(0, cut) + "...";
}

// Matches inside words and in any case, so "Failover test" fails too.
bool asksForFailure(const std::string& message) {
  return asciiLower(message).find("fail") != std::string::npos;
}

}  // namespace

std::optional<AgentStep> agentStep(const std::string& agentName,
                                   const std::string& message, int index) {
  switch (index) {
    case 0:
      return AgentStep{"accepted", agentName + " accepted the request.",
                       "accepted"};
    case 1:
      return AgentStep{"progress", "Reading the mission notes.", "running"};
    case 2:
      return AgentStep{"progress", "Working on: " + excerpt(message),
                       "running"};
    case 3:
      return AgentStep{"progress", "Checking the result.", "running"};
    case 4:
      if (asksForFailure(message)) {
        return AgentStep{"failed",
                         agentName +
                             " could not finish: the request asked "
                             "for a failure.",
                         "failed"};
      }
      return AgentStep{"reply",
                       agentName + " finished \"" + excerpt(message) +
                           "\": all checks passed.",
                       "completed"};
    default:
      return std::nullopt;
  }
}

}  // namespace devserver
