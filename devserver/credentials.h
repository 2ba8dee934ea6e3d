// The credentials the stand-in accepts: API keys (printed at start or read
// from a file) and device credentials issued by the device flow. Only a
// digest of each secret is kept, in memory and in the state file.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "api_error.h"
#include "result.h"
#include "timefmt.h"

namespace devserver {

struct Credential {
  std::string id;          // the credential's public middle field
  std::string secretHash;  // SHA-256 of the secret field
  std::string kind;        // "api_key" or "device"
  std::string name;
  std::string hostname;  // the machine that asked, for device credentials
  Millis createdAt = 0;
  Millis expiresAt = 0;  // 0: does not expire
  Millis revokedAt = 0;  // 0: in force

  bool activeAt(Millis now) const {
    return revokedAt == 0 && (expiresAt == 0 || now < expiresAt);
  }
  // The members a client may show: id, name, kind, hostname, expires_at,
  // agent_ids, scopes, created_at. Never the secret or its digest.
  nlohmann::json summary() const;
};

class CredentialTable {
 public:
  // Issues a new credential and returns its text; the text is not kept.
  std::string issue(std::string kind, std::string name, std::string hostname,
                    Millis now, Millis lifetime);
  // Accepts a credential given in full (an --api-keys line); false when its
  // format is wrong.
  bool addApiKey(std::string_view token, std::string name, Millis now);

  // The credential of an "Authorization" header value. Errors:
  // authentication_required (no header) and invalid_token (anything else
  // that is not a credential in force).
  Result<Credential, ApiError> authenticate(std::string_view authorization,
                                            Millis now) const;
  // Ends a credential; false when it was not in force.
  bool revoke(const std::string& id, Millis now);
  size_t activeCount(std::string_view kind, Millis now) const;

  nlohmann::json toJson() const;
  bool fromJson(const nlohmann::json& j);

 private:
  std::map<std::string, Credential> byId_;
};

}  // namespace devserver
