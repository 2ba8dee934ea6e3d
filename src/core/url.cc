#include "core/url.h"

#include "core/text.h"

namespace kavlin {
namespace {

bool isAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The scheme before the first ':' (ALPHA *( ALPHA / DIGIT / "+" / "-" /
// "." )), or empty when the text does not start with one. False for a text
// that starts with ':'.
bool splitScheme(std::string_view& rest, std::string_view& scheme) {
  for (size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    if (isAlpha(c)) continue;
    if (isDigit(c) || c == '+' || c == '-' || c == '.') {
      if (i == 0) return true;
      continue;
    }
    if (c == ':') {
      if (i == 0) return false;
      scheme = rest.substr(0, i);
      rest.remove_prefix(i + 1);
    }
    return true;
  }
  return true;
}

// Every "%" starts a two-digit escape; with `host`, an escape may not
// stand for an ASCII byte other than "%" itself (a zone in an IP literal).
bool validEscapes(std::string_view s, bool host) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    if (i + 2 >= s.size() || !isHexDigit(s[i + 1]) || !isHexDigit(s[i + 2])) {
      return false;
    }
    if (host && hexValue(s[i + 1]) < 8 && s.substr(i, 3) != "%25") {
      return false;
    }
    i += 2;
  }
  return true;
}

bool validHostByte(char ch) {
  unsigned char c = static_cast<unsigned char>(ch);
  if (c >= 0x80 || isAlpha(ch) || isDigit(ch)) return true;
  return std::string_view("-._~!$&'()*+,;=:[]%").find(ch) !=
         std::string_view::npos;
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

// Splits host and port; the port is after the last ':', or after the
// closing bracket of an IP literal.
bool splitHost(std::string_view hostPort, std::string_view& host) {
  size_t end;
  if (!hostPort.empty() && hostPort[0] == '[') {
    size_t close = hostPort.rfind(']');
    if (close == std::string_view::npos) return false;
    end = close + 1;
  } else {
    end = hostPort.rfind(':');
    if (end == std::string_view::npos) end = hostPort.size();
  }
  if (!validOptionalPort(hostPort.substr(end))) return false;
  host = hostPort.substr(0, end);
  for (char c : hostPort) {
    if (!validHostByte(c)) return false;
  }
  return validEscapes(hostPort, /*host=*/true);
}

}  // namespace

std::optional<URLParts> parseURL(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return std::nullopt;
  }
  URLParts u;
  std::string_view rest = text;
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    u.fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }
  if (!splitScheme(rest, u.scheme)) return std::nullopt;
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    u.query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    u.hasAuthority = true;
    size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view()
                                           : rest.substr(slash);
    u.hostPort = authority;
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
      u.hasUserInfo = true;
      u.hostPort = authority.substr(at + 1);
    }
    if (!splitHost(u.hostPort, u.host)) return std::nullopt;
  }
  u.path = rest;
  if (!validEscapes(u.path, false)) return std::nullopt;
  if (u.fragment && !validEscapes(*u.fragment, false)) return std::nullopt;
  return u;
}

std::string_view unbracketedHost(const URLParts& url) {
  std::string_view h = url.host;
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') {
    h = h.substr(1, h.size() - 2);
  }
  return h;
}

std::optional<uint16_t> portNumber(const URLParts& url) {
  // What follows the host is empty or ":" and decimal digits (parseURL).
  std::string_view port = url.hostPort.substr(url.host.size());
  if (!port.empty()) port.remove_prefix(1);
  if (port.empty()) return uint16_t{0};
  if (port.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : port) value = value * 10 + static_cast<unsigned>(c - '0');
  if (value == 0 || value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

std::optional<std::string> linkOrigin(std::string_view link) {
  auto url = parseURL(link);
  if (!url || url->scheme.empty() || !url->hasAuthority || url->hasUserInfo) {
    return std::nullopt;
  }
  return lowerASCII(url->scheme) + "://" + std::string(url->hostPort);
}

namespace {

std::string escapeBytes(std::string_view s, std::string_view keep,
                        bool spaceAsPlus) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (isAlpha(ch) || isDigit(ch) ||
        (c < 0x80 && keep.find(ch) != std::string_view::npos)) {
      out.push_back(ch);
    } else if (ch == ' ' && spaceAsPlus) {
      out.push_back('+');
    } else {
      out.push_back('%');
      // Escapes are written in upper case.
      for (char d : hexLower(std::string_view(&ch, 1))) {
        out.push_back(d >= 'a' ? static_cast<char>(d - 'a' + 'A') : d);
      }
    }
  }
  return out;
}

}  // namespace

std::string escapePathSegment(std::string_view s) {
  return escapeBytes(s, "-_.~$&+:=@", false);
}

std::string escapeQueryComponent(std::string_view s) {
  return escapeBytes(s, "-_.~", true);
}

}  // namespace kavlin
