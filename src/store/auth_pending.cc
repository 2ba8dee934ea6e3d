/*
 * Turns a pendingAuth into one JSON record and back, leaving the file checks and the replacement
 * to the private store. readPending and savePending must agree on the member names and their
 * forms, as one run reads what another wrote. A member that is absent or null keeps the struct's
 * default.
 */
#include "store/auth_pending.h"

#include <limits>

#include "core/json.h"
#include "platform/platform.h"
#include "store/private_store.h"

namespace kavlin {
namespace {

bool readTime(const Json& obj, const char* key, WallTime& out) {
  const Json* m = getMember(obj, key);
  if (!m || m->isNull()) return true;
  if (!m->isString()) return false;
  auto t = parseRFC3339(std::string(m->string()));
  if (!t) return false;
  out = *t;
  return true;
}

// A value above the int64_t range is refused, not wrapped: 9223372036854775807 is stored,
// 9223372036854775808 returns false and leaves out as it was.
bool readInteger(const Json& obj, const char* key, int64_t& out) {
  const Json* m = getMember(obj, key);
  if (!m || m->isNull()) return true;
  if (m->isInteger() && !m->isUnsigned()) {
    out = m->integer();
    return true;
  }
  if (m->isUnsigned() &&
      m->unsignedInteger() <=
          static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    out = static_cast<int64_t>(m->unsignedInteger());
    return true;
  }
  return false;
}

}  // namespace

std::string pendingPath(const std::string& configPath) {
  return configPath + ".pending";
}

Result<pendingAuth> readPending(const std::string& path) {
  auto v = readPrivateJSON(path);
  if (!v) return v.error();
  pendingAuth p;
  // Stops at the first member of the wrong form; the half-filled record is dropped with the error.
  if (!readTextMember(*v, "url", p.URL) ||
      !readTextMember(*v, "device_code", p.Device) ||
      !readTime(*v, "expires_at", p.Expires) ||
      !readInteger(*v, "interval", p.Interval) ||
      !readTime(*v, "next_poll_at", p.NextPoll)) {
    return Error(kPendingFileRules.unreadable);
  }
  return p;
}

Result<void> savePending(const std::string& path, const pendingAuth& p) {
  return savePrivateJSON(path, {{"url", p.URL},
                                {"device_code", p.Device},
                                {"expires_at", formatRFC3339(p.Expires)},
                                {"interval", p.Interval},
                                {"next_poll_at", formatRFC3339(p.NextPoll)}});
}

Result<void> removePending(const std::string& path) {
  auto r = platform::removeFile(path);
  // A file already gone is the result wanted, so a second removal succeeds too.
  if (!r && r.error().isNotFound()) return {};
  return r;
}

}  // namespace kavlin
