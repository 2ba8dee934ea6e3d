/*
 * Numbers events in one rising sequence and lets a reader resume from a cursor. startAfter()
 * checks the cursor and turns it into a sequence number, from which after() reads on; kept()
 * repeats the lower bound check for a position already in use, since prune() may have moved that
 * bound. The binary search in after() depends on events_ being in ascending order, which publish()
 * keeps by counting up and fromJson() by refusing anything else.
 */
#include "event_log.h"

#include <algorithm>
#include <charconv>

namespace devserver {

namespace {
constexpr std::string_view kCursorPrefix = "evt_";
}

nlohmann::json Event::toJson() const {
  return {{"event_id", cursorFor(seq)},
          {"agent_id", agentId},
          {"request_id", requestId},
          {"type", type},
          {"text", text},
          {"created_at", rfc3339(at)}};
}

std::string cursorFor(uint64_t seq) {
  return std::string(kCursorPrefix) + std::to_string(seq);
}

std::optional<uint64_t> parseCursor(std::string_view cursor) {
  if (!cursor.starts_with(kCursorPrefix)) return std::nullopt;
  std::string_view digits = cursor.substr(kCursorPrefix.size());
  // Nineteen digits always fit in 64 bits. A leading zero is refused so that each number has one
  // spelling: evt_7 and evt_0 parse, evt_07 does not.
  if (digits.empty() || digits.size() > 19 ||
      (digits.size() > 1 && digits[0] == '0')) {
    return std::nullopt;
  }
  uint64_t v = 0;
  auto [end, ec] =
      std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return v;
}

const Event& EventLog::publish(std::string agentId, std::string requestId,
                               std::string type, std::string text, Millis now) {
  Event e;
  e.seq = next_++;
  e.agentId = std::move(agentId);
  e.requestId = std::move(requestId);
  e.type = std::move(type);
  e.text = std::move(text);
  e.at = now;
  events_.push_back(std::move(e));
  // The reference survives later calls, as a deque's push_back moves no elements, but it ends when
  // prune() drops the event.
  return events_.back();
}

Result<uint64_t, ApiError> EventLog::startAfter(const std::string& agentId,
                                                std::string_view after) const {
  auto dropped = droppedThrough_.find(agentId);
  uint64_t floor = dropped == droppedThrough_.end() ? 0 : dropped->second;
  if (after.empty()) return floor;
  auto seq = parseCursor(after);
  if (!seq) return invalidRequest("after is not an event cursor");
  // A cursor equal to floor is still good, because it points just after the dropped event: with
  // floor 7, evt_7 passes and evt_6 gets 410.
  if (*seq < floor || *seq > newest()) {
    return apiError(410, "cursor_expired",
                    "the cursor is older than the kept events; read the "
                    "snapshot");
  }
  return *seq;
}

bool EventLog::kept(const std::string& agentId, uint64_t seq) const {
  auto dropped = droppedThrough_.find(agentId);
  return dropped == droppedThrough_.end() || seq >= dropped->second;
}

std::vector<Event> EventLog::after(const std::string& agentId, uint64_t seq,
                                   const std::string& requestId,
                                   size_t limit) const {
  std::vector<Event> out;
  auto it =
      std::upper_bound(events_.begin(), events_.end(), seq,
                       [](uint64_t s, const Event& e) { return s < e.seq; });
  for (; it != events_.end() && out.size() < limit; ++it) {
    // Skipped events do not count towards limit, so the scan may run far past that many entries.
    if (it->agentId != agentId) continue;
    if (!requestId.empty() && it->requestId != requestId) continue;
    out.push_back(*it);
  }
  return out;
}

void EventLog::prune(Millis now, Millis retention) {
  while (!events_.empty() && events_.front().at + retention < now) {
    // Sequence numbers rise along the deque, so overwriting leaves the newest dropped one of each
    // agent. An event exactly as old as retention stays.
    droppedThrough_[events_.front().agentId] = events_.front().seq;
    events_.pop_front();
  }
}

nlohmann::json EventLog::toJson() const {
  nlohmann::json list = nlohmann::json::array();
  for (const Event& e : events_) {
    list.push_back({{"seq", e.seq},
                    {"agent_id", e.agentId},
                    {"request_id", e.requestId},
                    {"type", e.type},
                    {"text", e.text},
                    {"at_ms", e.at}});
  }
  // Saving next_ keeps a number from being given out twice after a reload, even when the events
  // that used it have been pruned.
  return {
      {"next", next_}, {"events", list}, {"dropped_through", droppedThrough_}};
}

bool EventLog::fromJson(const nlohmann::json& j) {
  if (!j.is_object() || !j.contains("events") || !j["events"].is_array()) {
    return false;
  }
  next_ = j.value("next", uint64_t{1});
  for (const auto& item : j["events"]) {
    Event e;
    e.seq = item.value("seq", uint64_t{0});
    e.agentId = item.value("agent_id", "");
    e.requestId = item.value("request_id", "");
    e.type = item.value("type", "");
    e.text = item.value("text", "");
    e.at = item.value("at_ms", Millis{0});
    // Numbers must rise and stay below next_, or a later publish() could repeat one. When "next"
    // is absent, next_ is 1 and no event gets past this test.
    if (e.seq == 0 || e.seq >= next_ ||
        (!events_.empty() && e.seq <= events_.back().seq)) {
      return false;
    }
    events_.push_back(std::move(e));
  }
  if (j.contains("dropped_through")) {
    droppedThrough_ =
        j["dropped_through"].get<std::map<std::string, uint64_t>>();
  }
  return true;
}

}  // namespace devserver
