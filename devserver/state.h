// Everything the stand-in knows, behind one lock: agents, credentials, Run
// Now requests, the event log and device logins. Every operation is one
// step of the API and answers with a JSON body or an ApiError. Simulated
// agents advance their requests on the scheduler's thread.
#pragma once

#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "agents.h"
#include "api_error.h"
#include "credentials.h"
#include "device_flow.h"
#include "event_log.h"
#include "options.h"
#include "requests.h"
#include "result.h"
#include "scheduler.h"

namespace devserver {

using Answer = Result<nlohmann::json, ApiError>;

// What an approval page shows about one device login.
struct PageGrant {
  std::string userCode;
  std::string client;
  std::string hostname;
  Millis expiresAt = 0;
  std::string pageToken;
};

// What a waiting event stream gets back.
struct StreamBatch {
  std::vector<Event> events;
  bool stopping = false;  // the stand-in is shutting down
  bool lost = false;      // the stream fell behind the kept window
};

class State {
 public:
  State(const ServerOptions& options, std::vector<Agent> agents);
  ~State();
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // Takes over a saved state and resumes its unfinished requests.
  Status<> restore(const nlohmann::json& saved);
  nlohmann::json snapshotForSave() const;
  // True once after every change since the last call.
  bool takeDirty();

  // A new API key for this run, returned once.
  std::string issueApiKey();
  bool addApiKey(const std::string& token, std::string name);

  Result<Credential, ApiError> authenticate(const std::string& authorization);
  Answer agents();
  Answer me(const Credential& c);
  Answer revoke(const Credential& c);

  // Errors: unknown_agent, runtime_upgrade_required, request_conflict.
  Answer runNow(const std::string& agentId, const std::string& requestId,
                const std::string& message);
  Answer receipt(const std::string& agentId, const std::string& requestId);
  Answer snapshot(const std::string& agentId);
  Answer eventsPage(const std::string& agentId, const std::string& after,
                    const std::string& requestId, size_t limit);
  // Checks the agent and the cursor; the position a stream starts after.
  Result<uint64_t, ApiError> streamStart(const std::string& agentId,
                                         const std::string& after);
  // Events after `position`, waiting up to `wait` for the first one.
  StreamBatch streamWait(const std::string& agentId, uint64_t position,
                         const std::string& requestId, Millis wait);

  Answer deviceStart(const std::string& client, const std::string& hostname,
                     const std::string& origin);
  Answer deviceToken(const std::string& deviceCode);
  // The open login of a user code, with a fresh page token.
  std::optional<PageGrant> pageGrant(const std::string& userCode);
  enum class Decided { kDone, kBadToken, kGone };
  Decided decide(const std::string& userCode, const std::string& pageToken,
                 bool allow);

  // Wakes every waiting stream and makes them end.
  void stop();

 private:
  const Agent* findAgent(const std::string& id) const;
  void advance(const std::string& agentId, const std::string& requestId);
  void schedule(const RunRequest& r, Millis delay);
  void changed();  // callers hold mu_

  const ServerOptions options_;
  const std::vector<Agent> agents_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  CredentialTable credentials_;
  RequestTable requests_;
  EventLog events_;
  DeviceFlow devices_;
  bool dirty_ = false;
  bool stopping_ = false;
  int keysIssued_ = 0;

  // Last, so that it stops before anything its tasks touch goes away.
  Scheduler scheduler_;
};

}  // namespace devserver
