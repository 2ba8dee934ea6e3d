/*
 * Runs the API's operations on shared tables guarded by mu_ and answers with JSON or an ApiError.
 * A submission stores a request and queues advance() on the scheduler's thread; each run publishes
 * one event, moves the request one step on and queues the next until it is finished. Changes worth
 * saving go through changed(), which marks the state for the server's save thread and wakes the
 * streams blocked in streamWait(). restore() has to come before keys are issued, because it
 * overwrites their counter.
 */
#include "state.h"

#include "simulated_agent.h"

namespace devserver {

namespace {

// 30 days are 2,592,000,000 ms, more than a 32-bit int holds, so the LL keeps the product in 64
// bits. deviceToken() reports it as 2,592,000 seconds.
constexpr Millis kDeviceCredentialLifetime = 30LL * 24 * 3600 * 1000;
constexpr size_t kMaxDeviceCredentials = 100;

ApiError unknownAgent() {
  return apiError(404, "unknown_agent", "no agent has this identifier");
}

}  // namespace

// Both members are const copies, so they can be read without mu_, and pointers from findAgent()
// stay good for the life of the State.
State::State(const ServerOptions& options, std::vector<Agent> agents)
    : options_(options), agents_(std::move(agents)) {}

// Queued tasks capture `this`, so the scheduler stops while the tables still exist. mu_ is not
// taken here, since a running advance() may need it to finish.
State::~State() { scheduler_.stop(); }

void State::changed() {
  dirty_ = true;
  cv_.notify_all();
}

// Reads and clears in one locked step, so no change slips in between. The saver calls this before
// snapshotForSave(): a change landing between the two is written twice rather than missed.
bool State::takeDirty() {
  std::lock_guard<std::mutex> lock(mu_);
  bool was = dirty_;
  dirty_ = false;
  return was;
}

Status<> State::restore(const nlohmann::json& saved) {
  std::lock_guard<std::mutex> lock(mu_);
  // The object test comes first because value() throws on anything else. A missing version reads
  // as 0 and is refused; a member of the wrong type throws, which the caller catches.
  if (!saved.is_object() || saved.value("version", 0) != 1 ||
      !credentials_.fromJson(saved.value("credentials", nlohmann::json())) ||
      !requests_.fromJson(saved.value("requests", nlohmann::json())) ||
      !events_.fromJson(saved.value("events", nlohmann::json()))) {
    return Failure{"the state file is not one this program wrote"};
  }
  // Carries the numbering on: after a saved 2, the next issued key is named number 3.
  keysIssued_ = saved.value("keys_issued", 0);
  // Queued tasks are not part of the saved state, so each unfinished request needs a new one or it
  // would never move again. The tasks wait for mu_ until this call returns.
  for (RunRequest* r : requests_.unfinished()) {
    schedule(*r, options_.pace);
  }
  return Ok{};
}

// One lock covers all tables, so requests and events agree with each other. Device logins are left
// out and do not survive a restart.
nlohmann::json State::snapshotForSave() const {
  std::lock_guard<std::mutex> lock(mu_);
  return {{"version", 1},
          {"keys_issued", keysIssued_},
          {"credentials", credentials_.toJson()},
          {"requests", requests_.toJson()},
          {"events", events_.toJson()}};
}

std::string State::issueApiKey() {
  std::lock_guard<std::mutex> lock(mu_);
  ++keysIssued_;
  std::string token = credentials_.issue(
      "api_key", "Stand-in API key " + std::to_string(keysIssued_), "",
      nowMillis(), 0);
  changed();
  return token;
}

bool State::addApiKey(const std::string& token, std::string name) {
  std::lock_guard<std::mutex> lock(mu_);
  bool ok = credentials_.addApiKey(token, std::move(name), nowMillis());
  if (ok) changed();
  return ok;
}

// Takes no lock itself: callers such as advance() already hold mu_, which is not recursive.
const Agent* State::findAgent(const std::string& id) const {
  for (const Agent& a : agents_) {
    if (a.id == id) return &a;
  }
  return nullptr;
}

Result<Credential, ApiError> State::authenticate(
    const std::string& authorization) {
  std::lock_guard<std::mutex> lock(mu_);
  return credentials_.authenticate(authorization, nowMillis());
}

Answer State::agents() {
  nlohmann::json list = nlohmann::json::array();
  for (const Agent& a : agents_) list.push_back(a.toJson());
  return nlohmann::json{{"agents", list}};
}

Answer State::me(const Credential& c) {
  return nlohmann::json{
      {"authenticated", true},
      {"account", {{"id", "acct_local"}, {"name", "Local Developer"}}},
      {"credential", c.summary()}};
}

Answer State::revoke(const Credential& c) {
  std::lock_guard<std::mutex> lock(mu_);
  // `c` is a copy made under an earlier lock, and another call may have revoked the credential
  // since, so the table decides again.
  if (!credentials_.revoke(c.id, nowMillis())) {
    return apiError(401, "invalid_token", "the credential is not accepted");
  }
  changed();
  return nlohmann::json{{"revoked", true}, {"credential_id", c.id}};
}

// Captures the two identifiers rather than a pointer to the request; advance() looks it up afresh
// when the task is due.
void State::schedule(const RunRequest& r, Millis delay) {
  scheduler_.after(delay, [this, agent = r.agentId, id = r.requestId] {
    advance(agent, id);
  });
}

void State::advance(const std::string& agentId, const std::string& requestId) {
  std::lock_guard<std::mutex> lock(mu_);
  RunRequest* r = requests_.find(agentId, requestId);
  const Agent* agent = findAgent(agentId);
  // Returning without rescheduling ends the chain, for instance when a restored request names an
  // agent that is no longer loaded.
  if (!r || !agent || r->finished()) return;
  auto step = agentStep(agent->name, r->message, r->step);
  if (!step) return;
  Millis now = nowMillis();
  events_.publish(agentId, requestId, step->type, step->text, now);
  r->state = step->state;
  if (step->type == "reply") r->reply = step->text;
  if (step->type == "failed") r->error = step->text;
  r->step++;
  r->updatedAt = now;
  // Tested after the new state is set, so the last step queues nothing. With the default pace,
  // steps fall due about 1000 ms apart.
  if (!r->finished()) schedule(*r, options_.pace);
  changed();
}

Answer State::runNow(const std::string& agentId, const std::string& requestId,
                     const std::string& message) {
  std::lock_guard<std::mutex> lock(mu_);
  const Agent* agent = findAgent(agentId);
  if (!agent) return unknownAgent();
  // Checked before admit(), so a refused submission leaves no request behind.
  if (agent->missionState == kUpgradeRequired) {
    return apiError(426, "runtime_upgrade_required",
                    "upgrade this agent's runtime on the website");
  }
  Millis now = nowMillis();
  RunRequest candidate;
  candidate.agentId = agentId;
  candidate.requestId = requestId;
  candidate.message = message;
  candidate.state = "accepted";
  // Taken before the acceptance event exists: if the newest event is 41, a follower starts after
  // 41 and still meets the acceptance.
  candidate.startCursor = cursorFor(events_.newest());
  candidate.createdAt = candidate.updatedAt = now;
  auto [admission, r] = requests_.admit(std::move(candidate));
  if (admission == RequestTable::Admission::kConflict) {
    return apiError(409, "request_conflict",
                    "this request identifier was used with another message");
  }
  if (admission == RequestTable::Admission::kNew) {
    // The acceptance event comes at once, so that a follower starting at
    // the answer's cursor sees the request from its first step.
    schedule(*r, 0);
    changed();
  }
  // A repeat arrives here with the stored request, so it gets the first answer again, old cursor
  // included, and no second chain of steps starts.
  return r->submissionAnswer();
}

Answer State::receipt(const std::string& agentId,
                      const std::string& requestId) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!findAgent(agentId)) return unknownAgent();
  RunRequest* r = requests_.find(agentId, requestId);
  if (!r) return apiError(404, "not_found", "no request has this identifier");
  return r->receipt();
}

// Cursor and receipts are read under one lock, so following events from this cursor continues
// exactly where the listed requests stand.
Answer State::snapshot(const std::string& agentId) {
  std::lock_guard<std::mutex> lock(mu_);
  const Agent* agent = findAgent(agentId);
  if (!agent) return unknownAgent();
  nlohmann::json recent = nlohmann::json::array();
  for (const RunRequest* r : requests_.recent(agentId, 10)) {
    recent.push_back(r->receipt()["request"]);
  }
  return nlohmann::json{{"agent", agent->toJson()},
                        {"cursor", cursorFor(events_.newest())},
                        {"requests", recent},
                        {"taken_at", rfc3339(nowMillis())}};
}

Answer State::eventsPage(const std::string& agentId, const std::string& after,
                         const std::string& requestId, size_t limit) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!findAgent(agentId)) return unknownAgent();
  // Pruning first means the cursor is judged against what is still kept.
  events_.prune(nowMillis(), options_.retention);
  auto start = events_.startAfter(agentId, after);
  if (!start) return start.error();
  // One more than asked tells whether the page is the last one.
  std::vector<Event> page =
      events_.after(agentId, *start, requestId, limit + 1);
  // With limit 2, three events are asked for. If three come, the third is dropped, has_more is
  // true and the cursor names the second. An empty page hands back the starting position, so the
  // client can go on polling with it.
  bool more = page.size() > limit;
  if (more) page.pop_back();
  nlohmann::json list = nlohmann::json::array();
  for (const Event& e : page) list.push_back(e.toJson());
  std::string cursor =
      page.empty() ? cursorFor(*start) : cursorFor(page.back().seq);
  return nlohmann::json{{"agent_id", agentId},
                        {"events", list},
                        {"cursor", cursor},
                        {"has_more", more}};
}

Result<uint64_t, ApiError> State::streamStart(const std::string& agentId,
                                              const std::string& after) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!findAgent(agentId)) return unknownAgent();
  events_.prune(nowMillis(), options_.retention);
  return events_.startAfter(agentId, after);
}

StreamBatch State::streamWait(const std::string& agentId, uint64_t position,
                              const std::string& requestId, Millis wait) {
  std::unique_lock<std::mutex> lock(mu_);
  StreamBatch batch;
  // Runs with mu_ held, once before any waiting, so a backlog is returned at once. A batch holds
  // at most 64 events: of 100 waiting, 64 come now and 36 on the next call, once the caller has
  // moved its position.
  auto ready = [&] {
    if (stopping_) return true;
    batch.events = events_.after(agentId, position, requestId, 64);
    return !batch.events.empty();
  };
  // The lock is released while asleep. A change that brings nothing for this stream leaves it
  // waiting until the same deadline; on timeout the batch is empty and the caller sends a
  // keep-alive.
  cv_.wait_for(lock, std::chrono::milliseconds(wait), ready);
  batch.stopping = stopping_;
  events_.prune(nowMillis(), options_.retention);
  // Judged after the wait and the pruning, because the caller's position may have aged out in the
  // meantime.
  batch.lost = !events_.kept(agentId, position);
  return batch;
}

Answer State::deviceStart(const std::string& client,
                          const std::string& hostname,
                          const std::string& origin) {
  std::lock_guard<std::mutex> lock(mu_);
  auto started =
      devices_.start(client, hostname, nowMillis(), options_.deviceLifetime,
                     options_.deviceInterval);
  if (!started) return started.error();
  return nlohmann::json{{"device_code", started->deviceCode},
                        {"user_code", started->userCode},
                        {"verification_uri", origin + "/device"},
                        {"verification_uri_complete",
                         origin + "/device?user_code=" + started->userCode},
                        {"expires_in", options_.deviceLifetime / 1000},
                        {"interval", started->interval}};
}

Answer State::deviceToken(const std::string& deviceCode) {
  std::lock_guard<std::mutex> lock(mu_);
  Millis now = nowMillis();
  auto grant = devices_.poll(deviceCode, now);
  if (!grant) return grant.error();
  if (credentials_.activeCount("device", now) >= kMaxDeviceCredentials) {
    return apiError(403, "credential_limit",
                    "revoke an old device credential on the website first");
  }
  std::string token =
      credentials_.issue("device", grant->client + " on " + grant->hostname,
                         grant->hostname, now, kDeviceCredentialLifetime);
  // Looks the new token up the way a client's request would, to obtain the summary for the answer;
  // it is null if that fails.
  auto c = credentials_.authenticate("Bearer " + token, now);
  changed();
  return nlohmann::json{{"access_token", token},
                        {"token_type", "Bearer"},
                        {"expires_in", kDeviceCredentialLifetime / 1000},
                        {"credential", c ? c->summary() : nlohmann::json()}};
}

std::optional<PageGrant> State::pageGrant(const std::string& userCode) {
  std::lock_guard<std::mutex> lock(mu_);
  Millis now = nowMillis();
  DeviceGrant* g = devices_.findByUserCode(userCode, now);
  if (!g) return std::nullopt;
  // Copies the fields out, as the grant itself may only be touched under mu_. The page token must
  // come back through decide().
  return PageGrant{g->userCode, g->client, g->hostname, g->expiresAt,
                   devices_.issuePageToken(*g, now)};
}

State::Decided State::decide(const std::string& userCode,
                             const std::string& pageToken, bool allow) {
  std::lock_guard<std::mutex> lock(mu_);
  Millis now = nowMillis();
  DeviceGrant* g = devices_.findByUserCode(userCode, now);
  if (!g) return Decided::kGone;
  if (!devices_.consumePageToken(*g, pageToken, now)) {
    return Decided::kBadToken;
  }
  // Only recorded here; the device learns of it when it next polls deviceToken(). changed() is not
  // needed, since logins are not saved and no stream waits for them.
  g->decision =
      allow ? DeviceGrant::Decision::kAllowed : DeviceGrant::Decision::kDenied;
  return Decided::kDone;
}

// The flag is set under mu_, so a stream cannot miss it between testing its condition and falling
// asleep. The scheduler keeps running until the destructor.
void State::stop() {
  std::lock_guard<std::mutex> lock(mu_);
  stopping_ = true;
  cv_.notify_all();
}

}  // namespace devserver
