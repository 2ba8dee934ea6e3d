/*
 * Prepares the host name sent with a device login and checks the service's answer to it.
 * checkDeviceAnswer() reads the members first, then tests them one by one and returns a grant only
 * when all tests pass, so a caller gets no half-checked one.
 */
#include "commands/auth_device.h"

#include <algorithm>
#include <cctype>
#include <regex>

#include "core/text.h"
#include "core/url.h"
#include "core/utf8.h"
#include "platform/platform.h"
#include "store/auth_pending.h"

namespace kavlin {
namespace {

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
    // An invalid byte counts as one character.
    size_t n = std::max<size_t>(utf8SequenceLength(raw, i), 1);
    out += (n == 1 && safeHostChar(raw[i])) ? raw[i] : '_';
    i += n;
  }
  // Each character has become one ASCII byte by now, so the cut cannot split one.
  if (out.size() > 80) out.resize(80);
  return out;
}

std::string hostname() {
  auto name = platform::hostName();
  if (!name || name->empty()) return "unknown-host";
  return cleanHostName(*name);
}

std::optional<std::string> linkOrigin(std::string_view link) {
  auto url = parseURL(link);
  if (!url || url->scheme.empty() || !url->hasAuthority || url->hasUserInfo) {
    return std::nullopt;
  }
  return lowerASCII(url->scheme) + "://" + std::string(url->hostPort);
}

std::optional<DeviceGrant> checkDeviceAnswer(const Json& answer,
                                             const std::string& origin) {
  // I, O, 0 and 1 are left out: ABCD-2345 passes, ABCD-1234 does not.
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
  // startLogin() prints the link but not the device code, which a link containing it would reveal.
  if (g.verificationURI.find(g.deviceCode) != std::string::npos) {
    return std::nullopt;
  }
  if (!std::regex_match(g.userCode, kUserCode)) return std::nullopt;
  // The negated range refuses NaN too, and a missing member, read as 0, fails here. The casts come
  // after both tests because a double outside the int64_t range has no defined conversion; an
  // interval of 5.9 becomes 5.
  if (!(expiresIn >= 1 && expiresIn <= 600)) return std::nullopt;
  if (!(interval >= 5 && interval <= 60)) return std::nullopt;
  g.expiresIn = static_cast<int64_t>(expiresIn);
  g.interval = static_cast<int64_t>(interval);
  return g;
}

}  // namespace kavlin
