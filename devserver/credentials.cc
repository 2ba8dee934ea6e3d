/*
 * Keeps the table of credentials and checks bearer tokens against it. A token splits into an
 * identifier, the key into byId_, and a secret of which only the SHA-256 is stored, so the token
 * that issue() returns cannot be rebuilt from the table later. Whether a credential still counts
 * is left to activeAt(), which authenticate(), revoke() and activeCount() ask with the caller's
 * now. toJson() and fromJson() carry the table to and from JSON.
 */
#include "credentials.h"

#include "secrets.h"
#include "text.h"

namespace devserver {

nlohmann::json Credential::summary() const {
  nlohmann::json j = {
      {"id", id},
      {"name", name},
      {"kind", kind},
      {"hostname", hostname},
      {"created_at", rfc3339(createdAt)},
      {"expires_at", expiresAt ? nlohmann::json(rfc3339(expiresAt))
                               : nlohmann::json(nullptr)},
      {"agent_ids", nlohmann::json::array({"*"})},
      {"scopes",
       nlohmann::json::array({"agents:read", "agents:run", "events:read"})},
  };
  return j;
}

std::string CredentialTable::issue(std::string kind, std::string name,
                                   std::string hostname, Millis now,
                                   Millis lifetime) {
  NewCredential fresh = makeCredential();
  Credential c;
  c.id = fresh.parts.id;
  c.secretHash = sha256Hex(fresh.parts.secret);
  c.kind = std::move(kind);
  c.name = std::move(name);
  c.hostname = std::move(hostname);
  c.createdAt = now;
  // A lifetime of zero or less stores 0, which summary() shows as a null expiry.
  c.expiresAt = lifetime > 0 ? now + lifetime : 0;
  // std::move alone moves nothing: c.id is read for the key before the assignment empties c.
  byId_[c.id] = std::move(c);
  return fresh.token;
}

bool CredentialTable::addApiKey(std::string_view token, std::string name,
                                Millis now) {
  auto parts = splitCredential(token);
  if (!parts) return false;
  Credential c;
  c.id = parts->id;
  c.secretHash = sha256Hex(parts->secret);
  c.kind = "api_key";
  c.name = std::move(name);
  c.createdAt = now;
  // A key whose identifier is already in the table replaces that entry.
  byId_[c.id] = std::move(c);
  return true;
}

Result<Credential, ApiError> CredentialTable::authenticate(
    std::string_view authorization, Millis now) const {
  if (authorization.empty()) {
    return apiError(401, "authentication_required",
                    "send a credential as a bearer token");
  }
  // One answer serves a malformed header, an unknown identifier, a wrong secret and an inactive
  // credential, so the client cannot tell which it was.
  ApiError invalid =
      apiError(401, "invalid_token", "the credential is not accepted");
  // "bearer " is 7 bytes with its space and matches in any letter case.
  if (authorization.size() < 7 ||
      asciiLower(authorization.substr(0, 7)) != "bearer ") {
    return invalid;
  }
  auto parts = splitCredential(trimSpace(authorization.substr(7)));
  if (!parts) return invalid;
  auto it = byId_.find(parts->id);
  // Hash even when the identifier is unknown, so that the answer takes the
  // same time either way.
  std::string digest = sha256Hex(parts->secret);
  // The end() test must come first, since the other two read through the iterator.
  if (it == byId_.end() || !sameSecret(digest, it->second.secretHash) ||
      !it->second.activeAt(now)) {
    return invalid;
  }
  return it->second;
}

bool CredentialTable::revoke(const std::string& id, Millis now) {
  auto it = byId_.find(id);
  // A credential that is no longer active is left as it is, and the caller gets false, as for an
  // unknown id.
  if (it == byId_.end() || !it->second.activeAt(now)) return false;
  it->second.revokedAt = now;
  return true;
}

size_t CredentialTable::activeCount(std::string_view kind, Millis now) const {
  size_t n = 0;
  for (const auto& [id, c] : byId_) {
    if (c.kind == kind && c.activeAt(now)) ++n;
  }
  return n;
}

nlohmann::json CredentialTable::toJson() const {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& [id, c] : byId_) {
    // fromJson() reads these same names; a rename on one side only would make the other fall back
    // to its defaults.
    list.push_back({{"id", c.id},
                    {"secret_sha256", c.secretHash},
                    {"kind", c.kind},
                    {"name", c.name},
                    {"hostname", c.hostname},
                    {"created_at_ms", c.createdAt},
                    {"expires_at_ms", c.expiresAt},
                    {"revoked_at_ms", c.revokedAt}});
  }
  return list;
}

bool CredentialTable::fromJson(const nlohmann::json& j) {
  if (!j.is_array()) return false;
  for (const auto& item : j) {
    if (!item.is_object()) return false;
    Credential c;
    c.id = item.value("id", "");
    c.secretHash = item.value("secret_sha256", "");
    c.kind = item.value("kind", "");
    c.name = item.value("name", "");
    c.hostname = item.value("hostname", "");
    c.createdAt = item.value("created_at_ms", Millis{0});
    c.expiresAt = item.value("expires_at_ms", Millis{0});
    c.revokedAt = item.value("revoked_at_ms", Millis{0});
    // Missing members read as empty or 0, so an entry without an id or hash is refused here. 64 is
    // the length of a SHA-256 in hex.
    if (c.id.size() != 32 || c.secretHash.size() != 64) return false;
    byId_[c.id] = std::move(c);
  }
  return true;
}

}  // namespace devserver
