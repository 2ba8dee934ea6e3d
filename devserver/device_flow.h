// Device authorizations in progress: the device code a program polls with,
// the user code a person confirms on the approval page, and the decision.
// Device codes are kept only as digests.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "api_error.h"
#include "result.h"
#include "timefmt.h"

namespace devserver {

struct DeviceGrant {
  enum class Decision { kPending, kAllowed, kDenied };

  std::string deviceHash;  // SHA-256 of the device code
  std::string userCode;
  std::string client;
  std::string hostname;
  Millis createdAt = 0;
  Millis expiresAt = 0;
  Millis lastPollAt = 0;  // the issue time until the first poll
  int interval = 5;       // seconds
  Decision decision = Decision::kPending;
  // Tokens of the approval pages shown for this grant, each with its expiry.
  std::map<std::string, Millis> pageTokens;
};

struct DeviceStart {
  std::string deviceCode;  // handed out once, never kept
  std::string userCode;
  Millis expiresAt = 0;
  int interval = 5;
};

class DeviceFlow {
 public:
  // Polls that come up to this much earlier than the interval are still
  // paced correctly: the gap the server sees shrinks by network jitter.
  static constexpr Millis kPollTolerance = 500;

  // Errors: temporarily_unavailable when too many are open.
  Result<DeviceStart, ApiError> start(std::string client, std::string hostname,
                                      Millis now, Millis lifetime,
                                      int interval);
  // One token poll. Success: the allowed grant, now consumed. Errors:
  // authorization_pending, slow_down (the interval grows by 5 seconds),
  // access_denied, expired_token (also for an unknown or used code).
  Result<DeviceGrant, ApiError> poll(std::string_view deviceCode, Millis now);
  // The open, unexpired grant of a user code, or nullptr.
  DeviceGrant* findByUserCode(const std::string& userCode, Millis now);
  // A one-time token for one approval page of `grant`.
  std::string issuePageToken(DeviceGrant& grant, Millis now);
  // Uses up a page token; false when it is unknown or expired.
  bool consumePageToken(DeviceGrant& grant, std::string_view token, Millis now);

  void prune(Millis now);

 private:
  std::map<std::string, DeviceGrant> byHash_;
};

}  // namespace devserver
