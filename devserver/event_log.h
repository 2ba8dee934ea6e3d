// The public progress events of every agent, in one sequence. An event's
// identifier is also the cursor that points just after it: "evt_" and the
// event's sequence number, so cursors of all agents share one order. Events
// older than the retention window are dropped; a cursor that points before a
// dropped event of its agent has expired.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api_error.h"
#include "result.h"
#include "timefmt.h"

namespace devserver {

struct Event {
  uint64_t seq = 0;
  std::string agentId;
  std::string requestId;
  std::string type;  // "accepted", "progress", "reply", "failed"
  std::string text;
  Millis at = 0;

  // The message object of the feed: event_id, agent_id, request_id, type,
  // text, created_at.
  nlohmann::json toJson() const;
};

std::string cursorFor(uint64_t seq);
std::optional<uint64_t> parseCursor(std::string_view cursor);

class EventLog {
 public:
  const Event& publish(std::string agentId, std::string requestId,
                       std::string type, std::string text, Millis now);

  // Where a feed starts for `after`: its sequence number, or the position
  // before the oldest kept event of the agent when `after` is empty.
  // Errors: invalid_request (not a cursor), cursor_expired (points before
  // a dropped event, or past the newest one, as after a restart without
  // state).
  Result<uint64_t, ApiError> startAfter(const std::string& agentId,
                                        std::string_view after) const;
  // The agent's events after `seq`, oldest first, at most `limit`, only
  // those of `requestId` when it is not empty.
  std::vector<Event> after(const std::string& agentId, uint64_t seq,
                           const std::string& requestId, size_t limit) const;
  // True when `seq` still lies inside the kept window of the agent.
  bool kept(const std::string& agentId, uint64_t seq) const;
  uint64_t newest() const { return next_ - 1; }

  // Drops events older than `retention`.
  void prune(Millis now, Millis retention);

  nlohmann::json toJson() const;
  bool fromJson(const nlohmann::json& j);

 private:
  std::deque<Event> events_;  // ascending seq
  uint64_t next_ = 1;
  // Per agent, the sequence number of its newest dropped event.
  std::map<std::string, uint64_t> droppedThrough_;
};

}  // namespace devserver
