#include "commands/auth_device.h"

#include <cctype>
#include <regex>

#include "core/text.h"
#include "platform/platform.h"
#include "store/auth_pending.h"

namespace kavlin {
namespace {

// Every "%" must start a two-digit escape.
bool validEscapes(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    if (i + 2 >= s.size() || !isHexDigit(s[i + 1]) || !isHexDigit(s[i + 2])) {
      return false;
    }
    i += 2;
  }
  return true;
}

bool validHostChar(char c) {
  if (static_cast<unsigned char>(c) >= 0x80) return true;
  if (std::isalnum(static_cast<unsigned char>(c))) return true;
  return std::string_view("-_.~!$&'()*+,;=:[]<>\"%").find(c) !=
         std::string_view::npos;
}

bool allDigits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Host and optional port as a URL parser accepts them.
bool validHost(std::string_view host) {
  if (!host.empty() && host.front() == '[') {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view after = host.substr(close + 1);
    if (!after.empty() && (after.front() != ':' || !allDigits(after.substr(1))))
      return false;
  } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    if (!allDigits(host.substr(colon + 1))) return false;
  }
  for (char c : host) {
    if (!validHostChar(c)) return false;
  }
  return validEscapes(host);
}

// Length of the UTF-8 sequence starting at s[i] when it is valid (no
// overlong forms, no surrogates, nothing above U+10FFFF), else 1.
size_t utf8Length(std::string_view s, size_t i, bool& valid) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  auto cont = [&](size_t k) {
    return i + k < s.size() && (b(k) & 0xC0) == 0x80;
  };
  unsigned char c = b(0);
  valid = true;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF && cont(1)) return 2;
  if (c >= 0xE0 && c <= 0xEF && cont(1) && cont(2)) {
    if ((c == 0xE0 && b(1) < 0xA0) || (c == 0xED && b(1) > 0x9F)) {
      valid = false;
      return 1;
    }
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4 && cont(1) && cont(2) && cont(3)) {
    if ((c == 0xF0 && b(1) < 0x90) || (c == 0xF4 && b(1) > 0x8F)) {
      valid = false;
      return 1;
    }
    return 4;
  }
  valid = false;
  return 1;
}

bool safeHostChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' ||
         c == '-';
}

// A number member read as a double; absent or another type reads as 0.
double number(const Json& obj, const char* key) {
  const Json* m = getMember(obj, key);
  return m ? m->number() : 0;
}

}  // namespace

std::string cleanHostName(std::string_view raw) {
  std::string out;
  for (size_t i = 0; i < raw.size();) {
    bool valid;
    size_t n = utf8Length(raw, i, valid);
    out += (n == 1 && safeHostChar(raw[i])) ? raw[i] : '_';
    i += n;
  }
  if (out.size() > 80) out.resize(80);
  return out;
}

std::string hostname() {
  auto name = platform::hostName();
  if (!name || name->empty()) return "unknown-host";
  return cleanHostName(*name);
}

std::optional<std::string> linkOrigin(std::string_view link) {
  for (char c : link) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
  }
  size_t colon = link.find(':');
  if (colon == 0 || colon == std::string_view::npos ||
      !std::isalpha(static_cast<unsigned char>(link[0]))) {
    return std::nullopt;
  }
  std::string scheme;
  for (char c : link.substr(0, colon)) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' &&
        c != '.') {
      return std::nullopt;
    }
    scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  std::string_view rest = link.substr(colon + 1);
  std::string_view fragment;
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    rest = rest.substr(0, q);
  }
  if (!rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(2);
  size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  std::string_view path =
      slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  if (authority.find('@') != std::string_view::npos) return std::nullopt;
  if (!validHost(authority) || !validEscapes(path) || !validEscapes(fragment)) {
    return std::nullopt;
  }
  return scheme + "://" + std::string(authority);
}

std::optional<DeviceGrant> checkDeviceAnswer(const Json& answer,
                                             const std::string& origin) {
  static const std::regex kUserCode("^[A-HJ-NP-Z2-9]{4}-[A-HJ-NP-Z2-9]{4}$");
  DeviceGrant g;
  g.deviceCode = getString(answer, "device_code");
  g.userCode = getString(answer, "user_code");
  g.verificationURI = getString(answer, "verification_uri");
  double expiresIn = number(answer, "expires_in");
  double interval = number(answer, "interval");

  auto linkBase = linkOrigin(g.verificationURI);
  if (!linkBase || *linkBase != origin) return std::nullopt;
  if (!validDeviceCode(g.deviceCode)) return std::nullopt;
  if (g.verificationURI.find(g.deviceCode) != std::string::npos) {
    return std::nullopt;
  }
  if (!std::regex_match(g.userCode, kUserCode)) return std::nullopt;
  if (!(expiresIn >= 1 && expiresIn <= 600)) return std::nullopt;
  if (!(interval >= 5 && interval <= 60)) return std::nullopt;
  g.expiresIn = static_cast<int64_t>(expiresIn);
  g.interval = static_cast<int64_t>(interval);
  return g;
}

}  // namespace kavlin
