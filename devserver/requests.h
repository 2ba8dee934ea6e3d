// Run Now requests and their receipts, keyed by agent and request
// identifier. The identifier is an idempotency key: the same identifier with
// the same message is the same request.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "timefmt.h"

namespace devserver {

struct RunRequest {
  std::string agentId;
  std::string requestId;
  std::string message;
  std::string state;        // "accepted", "running", "completed", "failed"
  std::string reply;        // set when completed
  std::string error;        // set when failed
  std::string startCursor;  // the cursor the submission was answered with
  int step = 0;             // next step of the simulated agent
  Millis createdAt = 0;
  Millis updatedAt = 0;

  bool finished() const { return state == "completed" || state == "failed"; }
  // The receipt: {"request": {...}}.
  nlohmann::json receipt() const;
  // The answer to the submission, the same every time it is repeated.
  nlohmann::json submissionAnswer() const;
};

class RequestTable {
 public:
  enum class Admission { kNew, kRepeat, kConflict };

  // Looks the identifier up; a new one is stored as given.
  std::pair<Admission, RunRequest*> admit(RunRequest candidate);
  RunRequest* find(const std::string& agentId, const std::string& requestId);
  // Requests a restarted stand-in must carry on with.
  std::vector<RunRequest*> unfinished();
  // The newest requests of an agent, newest first.
  std::vector<const RunRequest*> recent(const std::string& agentId,
                                        size_t limit) const;

  nlohmann::json toJson() const;
  bool fromJson(const nlohmann::json& j);

 private:
  std::map<std::pair<std::string, std::string>, RunRequest> byKey_;
};

}  // namespace devserver
