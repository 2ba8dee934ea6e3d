#include "core/origin.h"

#include <string_view>

#include "core/text.h"

namespace kavlin {

namespace {

constexpr const char* kNotOrigin = "provide a credential-free web origin";
constexpr const char* kNeedHTTPS = "HTTPS is required except on loopback";

bool isAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) { return c >= '0' && c <= '9'; }
int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// The URL scheme before the first ':', or nullopt-like empty when the text
// does not start with one (RFC 3986: ALPHA *( ALPHA / DIGIT / "+" / "-" /
// "." )). `ok` is false for a text that starts with ':'.
std::string_view schemeOf(std::string_view s, bool& ok) {
  ok = true;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (isAlpha(c)) continue;
    if (isDigit(c) || c == '+' || c == '-' || c == '.') {
      if (i == 0) return {};
      continue;
    }
    if (c == ':') {
      if (i == 0) ok = false;
      return s.substr(0, i);
    }
    return {};
  }
  return {};
}

// A port part is empty, or ':' followed by decimal digits only.
bool validOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1)) {
    if (!isDigit(c)) return false;
  }
  return true;
}

// Bytes that may stand unescaped in a host: unreserved and sub-delims, the
// port colon, IP-literal brackets, and any non-ASCII byte. A percent escape
// must be well formed and may not encode an ASCII byte other than '%'
// itself (an IPv6 zone).
bool validHostBytes(std::string_view h) {
  for (size_t i = 0; i < h.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(h[i]);
    if (c >= 0x80 || isAlpha(h[i]) || isDigit(h[i])) continue;
    switch (c) {
      case '-':
      case '.':
      case '_':
      case '~':
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case ':':
      case '[':
      case ']':
        continue;
      case '%': {
        if (i + 2 >= h.size() || !isHexDigit(h[i + 1]) ||
            !isHexDigit(h[i + 2])) {
          return false;
        }
        if (hexValue(h[i + 1]) < 8 && h.substr(i, 3) != "%25") return false;
        i += 2;
        continue;
      }
      default:
        return false;
    }
  }
  return true;
}

// Splits host and port the way a URL parser does and checks both. Returns
// false when the authority's host part cannot be parsed.
bool parseHostPort(std::string_view hostPort, std::string_view& hostName) {
  if (!hostPort.empty() && hostPort[0] == '[') {
    size_t close = hostPort.rfind(']');
    if (close == std::string_view::npos) return false;
    if (!validOptionalPort(hostPort.substr(close + 1))) return false;
    hostName = hostPort.substr(0, close + 1);
  } else {
    size_t colon = hostPort.rfind(':');
    if (colon != std::string_view::npos) {
      if (!validOptionalPort(hostPort.substr(colon))) return false;
      hostName = hostPort.substr(0, colon);
    } else {
      hostName = hostPort;
    }
  }
  return validHostBytes(hostPort);
}

// The host name used for the loopback test: the host part without a
// numeric (or empty) port after its last ':', brackets removed.
std::string_view loopbackName(std::string_view hostPort) {
  std::string_view name = hostPort;
  size_t colon = hostPort.rfind(':');
  if (colon != std::string_view::npos) {
    bool digits = true;
    for (char c : hostPort.substr(colon + 1)) digits = digits && isDigit(c);
    if (digits) name = hostPort.substr(0, colon);
  }
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
    name = name.substr(1, name.size() - 2);
  }
  return name;
}

}  // namespace

Result<std::string> validBase(const std::string& origin) {
  std::string_view s = origin;
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return Error(kNotOrigin);
  }
  // A bare '#' or '?' would pass every shape check yet turn every request
  // path appended to the origin into a fragment or a query, so any query or
  // fragment marker is refused, empty or not.
  if (s.find('#') != std::string_view::npos ||
      s.find('?') != std::string_view::npos) {
    return Error(kNotOrigin);
  }
  bool schemeOK = true;
  std::string_view scheme = schemeOf(s, schemeOK);
  if (!schemeOK) return Error(kNotOrigin);
  std::string_view rest = scheme.empty() ? s : s.substr(scheme.size() + 1);
  if (rest.substr(0, 2) != "//") return Error(kNotOrigin);
  rest.remove_prefix(2);
  size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  std::string_view path =
      slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  if (authority.find('@') != std::string_view::npos) return Error(kNotOrigin);
  std::string_view hostName;
  if (!parseHostPort(authority, hostName)) return Error(kNotOrigin);
  // A port without a host name names no origin at all.
  if (hostName.empty()) return Error(kNotOrigin);
  if (!path.empty() && path != "/") return Error(kNotOrigin);

  bool accepted = equalFoldASCII(scheme, "https");
  if (!accepted && equalFoldASCII(scheme, "http")) {
    std::string_view name = loopbackName(authority);
    accepted = name == "127.0.0.1" || name == "localhost" || name == "::1";
  }
  if (!accepted) return Error(kNeedHTTPS);

  size_t end = s.size();
  while (end > 0 && s[end - 1] == '/') --end;
  return std::string(s.substr(0, end));
}

}  // namespace kavlin
