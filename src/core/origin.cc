#include "core/origin.h"

#include "core/loopback.h"
#include "core/text.h"
#include "core/url.h"

namespace kavlin {

namespace {

constexpr const char* kNotOrigin = "provide a credential-free web origin";
constexpr const char* kNeedHTTPS = "HTTPS is required except on loopback";

}  // namespace

Result<std::string> validBase(const std::string& origin) {
  auto url = parseURL(origin);
  // A bare '#' or '?' would pass every shape check yet turn every request
  // path appended to the origin into a fragment or a query, so any query or
  // fragment marker is refused, empty or not. A port without a host name
  // names no origin at all.
  if (!url || url->query || url->fragment || !url->hasAuthority ||
      url->hasUserInfo || url->host.empty()) {
    return Error(kNotOrigin);
  }
  if (!url->path.empty() && url->path != "/") return Error(kNotOrigin);

  bool accepted = equalFoldASCII(url->scheme, "https");
  if (!accepted && equalFoldASCII(url->scheme, "http")) {
    accepted = isLoopbackOriginName(unbracketedHost(*url));
  }
  if (!accepted) return Error(kNeedHTTPS);

  std::string_view s = origin;
  size_t end = s.size();
  while (end > 0 && s[end - 1] == '/') --end;
  return std::string(s.substr(0, end));
}

}  // namespace kavlin
