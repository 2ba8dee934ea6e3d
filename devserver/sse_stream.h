// The live event feed as a server-sent event stream: a "cursor" block with
// the position it starts after, then one "message" block per event as it
// happens, and comment lines while nothing happens.
#pragma once

#include <httplib.h>

#include <string>

#include "event_log.h"
#include "state.h"

namespace devserver {

std::string cursorBlock(uint64_t seq);
std::string messageBlock(const Event& e);
inline constexpr const char* kKeepAliveComment = ": keep-alive\n\n";

// Turns `res` into a stream of the agent's events after `start` (only those
// of `requestId` when it is not empty). The stream ends when the client goes
// away or the stand-in stops; it is cut without a proper end after
// `cutAfter` message blocks when that is not 0, or when it falls behind the
// kept events.
void streamEvents(httplib::Response& res, State& state,
                  const std::string& agentId, const std::string& requestId,
                  uint64_t start, Millis keepAlive, int cutAfter);

}  // namespace devserver
