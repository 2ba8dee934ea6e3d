#include "core/request_url.h"

#include <string_view>

#include "core/text.h"

namespace kavlin {

namespace {

constexpr const char* kUnusable = "unusable request URL";

}  // namespace

Result<RequestURL> splitRequestURL(const std::string& url) {
  std::string_view s = url;
  RequestURL out;
  size_t sep = s.find("://");
  if (sep == std::string_view::npos) return Error(kUnusable);
  std::string_view scheme = s.substr(0, sep);
  if (equalFoldASCII(scheme, "https")) {
    out.https = true;
  } else if (!equalFoldASCII(scheme, "http")) {
    return Error(kUnusable);
  }
  s.remove_prefix(sep + 3);
  if (s.find('#') != std::string_view::npos) return Error(kUnusable);
  size_t end = s.find_first_of("/?");
  std::string_view authority = s.substr(0, end);
  std::string_view rest =
      end == std::string_view::npos ? std::string_view() : s.substr(end);
  if (authority.find('@') != std::string_view::npos) return Error(kUnusable);

  std::string_view host = authority;
  std::string_view port;
  bool bracketed = !authority.empty() && authority.front() == '[';
  if (bracketed) {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return Error(kUnusable);
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return Error(kUnusable);
      port = after.substr(1);
    }
  } else if (size_t colon = authority.rfind(':');
             colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty() || host.find_first_of("[]") != std::string_view::npos) {
    return Error(kUnusable);
  }
  // An international name is refused, not converted: the two transports'
  // conversions (IDNA 2008 in libcurl, IDNA 2003 in Windows) disagree on
  // some names, and one program must reach the same host on both systems.
  // Escapes count too: in a name they can only spell such bytes (an IPv6
  // literal may carry an escaped zone).
  for (char c : host) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F || (c == '%' && !bracketed)) {
      return Error(kUnusable);
    }
  }
  out.host = std::string(host);

  // "host:" names the scheme's default port, as in any URL.
  unsigned long value = out.https ? 443 : 80;
  if (!port.empty()) {
    if (port.size() > 5) return Error(kUnusable);
    value = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return Error(kUnusable);
      value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    if (value == 0 || value > 65535) return Error(kUnusable);
  }
  out.port = static_cast<uint16_t>(value);

  // A query straight after the authority still needs the root path.
  if (rest.empty() || rest.front() == '?') out.target.push_back('/');
  out.target.append(rest);
  return out;
}

}  // namespace kavlin
