/*
 * Carries a device sign-in from start() to a final poll(). start() files a grant under the digest
 * of its device code, and poll() hashes the code it is given to find that grant again. In between,
 * findByUserCode() returns a pointer into the map, through which a caller can issue and use up
 * page tokens and set the decision that poll() reads. Such a pointer is good only until poll() or
 * prune() erases its grant, and start() prunes too.
 */
#include "device_flow.h"

#include "secrets.h"

namespace devserver {

namespace {
constexpr size_t kMaxOpenGrants = 256;
constexpr size_t kMaxPageTokens = 16;
constexpr Millis kPageTokenLifetime = 15 * 60 * 1000;
}  // namespace

Result<DeviceStart, ApiError> DeviceFlow::start(std::string client,
                                                std::string hostname,
                                                Millis now, Millis lifetime,
                                                int interval) {
  // Expired grants go first so that they do not count towards the limit.
  prune(now);
  if (byHash_.size() >= kMaxOpenGrants) {
    return apiError(503, "temporarily_unavailable",
                    "too many device logins are open; try again shortly", 30);
  }
  DeviceStart s;
  s.deviceCode = randomHex(32);
  bool taken = true;
  while (taken) {
    s.userCode = makeUserCode();
    // Only pending, unexpired grants make a code taken, so one may come round again once its
    // earlier grant is decided.
    taken = findByUserCode(s.userCode, now) != nullptr;
  }
  s.expiresAt = now + lifetime;
  s.interval = interval;

  DeviceGrant g;
  g.deviceHash = sha256Hex(s.deviceCode);
  g.userCode = s.userCode;
  g.client = std::move(client);
  g.hostname = std::move(hostname);
  g.createdAt = now;
  g.expiresAt = s.expiresAt;
  g.lastPollAt = now;
  g.interval = interval;
  byHash_[g.deviceHash] = std::move(g);
  return s;
}

Result<DeviceGrant, ApiError> DeviceFlow::poll(std::string_view deviceCode,
                                               Millis now) {
  ApiError expired = apiError(400, "expired_token",
                              "the device code has expired; start again");
  auto it = byHash_.find(sha256Hex(deviceCode));
  if (it == byHash_.end()) return expired;
  DeviceGrant& g = it->second;
  // Expiry is tested before the decision, so a grant that was allowed in time but polled too late
  // still answers expired_token.
  if (now >= g.expiresAt) {
    byHash_.erase(it);
    return expired;
  }
  if (g.decision == DeviceGrant::Decision::kDenied) {
    byHash_.erase(it);
    return apiError(400, "access_denied", "the user denied this sign-in");
  }
  if (g.decision == DeviceGrant::Decision::kAllowed) {
    // Moved out before the erase, which destroys what g refers to. A second poll with the same
    // code then finds nothing.
    DeviceGrant done = std::move(g);
    byHash_.erase(it);
    return done;
  }
  Millis gap = now - g.lastPollAt;
  g.lastPollAt = now;
  // With an interval of 5, a gap of 4500 ms passes and 4499 ms does not. The interval then becomes
  // 10, and the next gap is measured from this early poll.
  if (gap + kPollTolerance < Millis{g.interval} * 1000) {
    g.interval = std::min(g.interval + 5, 600);
    return apiError(400, "slow_down",
                    "polling too fast; wait the interval between polls",
                    g.interval);
  }
  return apiError(400, "authorization_pending",
                  "waiting for the user to approve");
}

DeviceGrant* DeviceFlow::findByUserCode(const std::string& userCode,
                                        Millis now) {
  for (auto& [hash, g] : byHash_) {
    if (g.userCode == userCode && now < g.expiresAt &&
        g.decision == DeviceGrant::Decision::kPending) {
      return &g;
    }
  }
  return nullptr;
}

std::string DeviceFlow::issuePageToken(DeviceGrant& grant, Millis now) {
  for (auto it = grant.pageTokens.begin(); it != grant.pageTokens.end();) {
    it = it->second <= now ? grant.pageTokens.erase(it) : std::next(it);
  }
  // A person reloading the page many times keeps the newest tokens only.
  while (grant.pageTokens.size() >= kMaxPageTokens) {
    // Tokens all get the same lifetime, so the smallest expiry marks the one issued first.
    auto oldest = grant.pageTokens.begin();
    for (auto it = grant.pageTokens.begin(); it != grant.pageTokens.end();
         ++it) {
      if (it->second < oldest->second) oldest = it;
    }
    grant.pageTokens.erase(oldest);
  }
  std::string token = randomHex(32);
  grant.pageTokens[token] = now + kPageTokenLifetime;
  return token;
}

bool DeviceFlow::consumePageToken(DeviceGrant& grant, std::string_view token,
                                  Millis now) {
  for (auto it = grant.pageTokens.begin(); it != grant.pageTokens.end(); ++it) {
    if (sameSecret(it->first, token)) {
      // Read before the erase invalidates the iterator. An expired token is removed as well, but
      // answers false.
      bool fresh = it->second > now;
      grant.pageTokens.erase(it);
      return fresh;
    }
  }
  return false;
}

void DeviceFlow::prune(Millis now) {
  for (auto it = byHash_.begin(); it != byHash_.end();) {
    it = it->second.expiresAt <= now ? byHash_.erase(it) : std::next(it);
  }
}

}  // namespace devserver
