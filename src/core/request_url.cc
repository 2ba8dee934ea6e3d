#include "core/request_url.h"

#include <string_view>

#include "core/text.h"
#include "core/url.h"

namespace kavlin {

namespace {

constexpr const char* kUnusable = "unusable request URL";

}  // namespace

Result<RequestURL> splitRequestURL(const std::string& url) {
  auto parts = parseURL(url);
  if (!parts || !parts->hasAuthority || parts->hasUserInfo || parts->fragment) {
    return Error(kUnusable);
  }
  RequestURL out;
  if (equalFoldASCII(parts->scheme, "https")) {
    out.https = true;
  } else if (!equalFoldASCII(parts->scheme, "http")) {
    return Error(kUnusable);
  }
  std::string_view host = unbracketedHost(*parts);
  if (host.empty() || host.find_first_of("[]") != std::string_view::npos) {
    return Error(kUnusable);
  }
  // An international name is refused, not converted: the two transports'
  // conversions (IDNA 2008 in libcurl, IDNA 2003 in Windows) disagree on
  // some names, and one program must reach the same host on both systems.
  // Escapes count too: in a name they can only spell such bytes (an IPv6
  // literal may carry an escaped zone).
  const bool bracketed = !parts->host.empty() && parts->host.front() == '[';
  for (char c : host) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F || (c == '%' && !bracketed)) {
      return Error(kUnusable);
    }
  }
  out.host = std::string(host);

  // What follows the host is empty or ":" and decimal digits (parseURL);
  // "host:" names the scheme's default port, as in any URL.
  std::string_view port = parts->hostPort.substr(parts->host.size());
  if (!port.empty()) port.remove_prefix(1);
  unsigned long value = out.https ? 443 : 80;
  if (!port.empty()) {
    if (port.size() > 5) return Error(kUnusable);
    value = 0;
    for (char c : port)
      value = value * 10 + static_cast<unsigned long>(c - '0');
    if (value == 0 || value > 65535) return Error(kUnusable);
  }
  out.port = static_cast<uint16_t>(value);

  // A query straight after the authority still needs the root path.
  out.target = parts->path.empty() ? "/" : std::string(parts->path);
  if (parts->query) {
    out.target += '?';
    out.target.append(*parts->query);
  }
  return out;
}

}  // namespace kavlin
