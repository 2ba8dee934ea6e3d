/*
 * Stores run requests so that a repeated submission is recognised. admit() sorts a candidate into
 * new, repeat or conflict, and callers then work on the stored request itself through the pointer
 * that it, find() or unfinished() returns. std::map keeps those pointers valid while other
 * requests are added, and no method here erases one. toJson() and fromJson() carry every field
 * across, so that a restored request can still be matched by its message and go on from its step.
 */
#include "requests.h"

#include <algorithm>

namespace devserver {

nlohmann::json RunRequest::receipt() const {
  nlohmann::json r = {{"agent_id", agentId},
                      {"request_id", requestId},
                      {"state", state},
                      {"created_at", rfc3339(createdAt)},
                      {"updated_at", rfc3339(updatedAt)}};
  if (state == "completed") r["reply"] = reply;
  if (state == "failed") r["error"] = error;
  return {{"request", r}};
}

nlohmann::json RunRequest::submissionAnswer() const {
  // A fixed word rather than the state field, which may have moved on by the time the submission
  // is repeated.
  return {{"agent_id", agentId},
          {"request_id", requestId},
          {"state", "accepted"},
          {"cursor", startCursor}};
}

std::pair<RequestTable::Admission, RunRequest*> RequestTable::admit(
    RunRequest candidate) {
  // The key is copied out first because candidate is moved into the map below.
  auto key = std::make_pair(candidate.agentId, candidate.requestId);
  auto it = byKey_.find(key);
  if (it != byKey_.end()) {
    // Of the contents, only the message is compared. On a repeat or a conflict the candidate is
    // dropped, and the pointer leads to the request stored earlier.
    return {it->second.message == candidate.message ? Admission::kRepeat
                                                    : Admission::kConflict,
            &it->second};
  }
  auto [ins, fresh] = byKey_.emplace(key, std::move(candidate));
  return {Admission::kNew, &ins->second};
}

RunRequest* RequestTable::find(const std::string& agentId,
                               const std::string& requestId) {
  auto it = byKey_.find({agentId, requestId});
  return it == byKey_.end() ? nullptr : &it->second;
}

std::vector<RunRequest*> RequestTable::unfinished() {
  std::vector<RunRequest*> out;
  for (auto& [key, r] : byKey_) {
    // Whatever is not "completed" or "failed" counts as unfinished, an empty state included.
    if (!r.finished()) out.push_back(&r);
  }
  return out;
}

std::vector<const RunRequest*> RequestTable::recent(const std::string& agentId,
                                                    size_t limit) const {
  std::vector<const RunRequest*> out;
  for (const auto& [key, r] : byKey_) {
    if (key.first == agentId) out.push_back(&r);
  }
  // The map is ordered by request identifier, not by time, so the agent's requests are all
  // collected and sorted before the cut to limit. Those with equal createdAt come in no fixed
  // order.
  std::sort(out.begin(), out.end(),
            [](const RunRequest* a, const RunRequest* b) {
              return a->createdAt > b->createdAt;
            });
  if (out.size() > limit) out.resize(limit);
  return out;
}

nlohmann::json RequestTable::toJson() const {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& [key, r] : byKey_) {
    list.push_back({{"agent_id", r.agentId},
                    {"request_id", r.requestId},
                    {"message", r.message},
                    {"state", r.state},
                    {"reply", r.reply},
                    {"error", r.error},
                    {"start_cursor", r.startCursor},
                    {"step", r.step},
                    {"created_at_ms", r.createdAt},
                    {"updated_at_ms", r.updatedAt}});
  }
  return list;
}

bool RequestTable::fromJson(const nlohmann::json& j) {
  if (!j.is_array()) return false;
  for (const auto& item : j) {
    RunRequest r;
    r.agentId = item.value("agent_id", "");
    r.requestId = item.value("request_id", "");
    r.message = item.value("message", "");
    r.state = item.value("state", "");
    r.reply = item.value("reply", "");
    r.error = item.value("error", "");
    r.startCursor = item.value("start_cursor", "");
    r.step = item.value("step", 0);
    r.createdAt = item.value("created_at_ms", Millis{0});
    r.updatedAt = item.value("updated_at_ms", Millis{0});
    if (r.agentId.empty() || r.requestId.empty()) return false;
    // The key is built from copies before the assignment empties r. If a pair occurs twice, the
    // later item wins.
    byKey_[{r.agentId, r.requestId}] = std::move(r);
  }
  return true;
}

}  // namespace devserver
