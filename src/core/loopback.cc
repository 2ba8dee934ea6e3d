/*
 * Decides whether a host name or address means the local machine. One test compares against three
 * fixed spellings; the other parses the text into address bytes and judges those, so different
 * spellings of an address give the same answer. Both parsers take the whole text or return
 * nothing.
 */
#include "core/loopback.h"

#include <array>
#include <cstdint>
#include <optional>

#include "core/text.h"

namespace kavlin {
namespace {

using IPv4 = std::array<uint8_t, 4>;
using IPv6 = std::array<uint8_t, 16>;

// Dotted decimal, four parts of 0-255 without leading zeros.
std::optional<IPv4> parseIPv4(std::string_view s) {
  IPv4 out{};
  for (size_t part = 0; part < 4; ++part) {
    if (part > 0) {
      if (s.empty() || s[0] != '.') return std::nullopt;
      s.remove_prefix(1);
    }
    size_t n = 0;
    unsigned value = 0;
    // Stopping at three digits keeps `value` small; a fourth digit is left in `s` and fails the
    // next check for a dot or for the end.
    while (n < s.size() && s[n] >= '0' && s[n] <= '9' && n < 3) {
      value = value * 10 + static_cast<unsigned>(s[n] - '0');
      ++n;
    }
    if (n == 0 || value > 255 || (n > 1 && s[0] == '0')) return std::nullopt;
    out[part] = static_cast<uint8_t>(value);
    s.remove_prefix(n);
  }
  if (!s.empty()) return std::nullopt;
  return out;
}

// Eight groups of one to four hexadecimal digits, one "::" standing for a
// run of zero groups, the last two groups optionally written as IPv4.
std::optional<IPv6> parseIPv6(std::string_view s) {
  IPv6 out{};
  size_t filled = 0;
  std::optional<size_t> gap;
  if (s.starts_with("::")) {
    gap = 0;
    s.remove_prefix(2);
  } else if (s.starts_with(":")) {
    return std::nullopt;
  }
  while (!s.empty()) {
    size_t n = 0;
    unsigned group = 0;
    // Reads up to five digits so that a group that is too long shows as n > 4.
    while (n < s.size() && n < 5 && hexValue(s[n]) >= 0) {
      group = group * 16 + static_cast<unsigned>(hexValue(s[n]));
      ++n;
    }
    // The digits just read were decimal, not hexadecimal. Nothing has been removed from `s`, so
    // parseIPv4 starts at the first of them, and it must use up the rest of the text.
    if (n < s.size() && s[n] == '.') {
      auto v4 = parseIPv4(s);
      if (!v4 || filled + 4 > out.size()) return std::nullopt;
      for (uint8_t b : *v4) out[filled++] = b;
      s = {};
      break;
    }
    if (n == 0 || n > 4 || filled + 2 > out.size()) return std::nullopt;
    out[filled++] = static_cast<uint8_t>(group >> 8);
    out[filled++] = static_cast<uint8_t>(group & 0xFF);
    s.remove_prefix(n);
    if (s.empty()) break;
    if (s[0] != ':') return std::nullopt;
    s.remove_prefix(1);
    if (s.starts_with(":")) {
      if (gap) return std::nullopt;
      gap = filled;
      s.remove_prefix(1);
    } else if (s.empty()) {
      return std::nullopt;  // a single trailing ':'
    }
  }
  if (gap) {
    // With all 16 bytes given, "::" would stand for no group at all.
    if (filled == out.size()) return std::nullopt;
    size_t tail = filled - *gap;
    for (size_t i = 0; i < tail; ++i) {
      out[out.size() - 1 - i] = out[filled - 1 - i];
      out[filled - 1 - i] = 0;
    }
  } else if (filled != out.size()) {
    return std::nullopt;
  }
  return out;
}

}  // namespace

bool isLoopbackOriginName(std::string_view name) {
  return name == "127.0.0.1" || name == "localhost" || name == "::1";
}

bool isLoopbackHost(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (equalFoldASCII(host, "localhost")) return true;
  if (auto v4 = parseIPv4(host)) return (*v4)[0] == 127;
  auto v6 = parseIPv6(host);
  if (!v6) return false;
  const IPv6& a = *v6;
  for (size_t i = 0; i < 10; ++i) {
    if (a[i] != 0) return false;
  }
  // IPv4-mapped addresses follow the IPv4 rule that all of 127.x.x.x counts.
  if (a[10] == 0xFF && a[11] == 0xFF) return a[12] == 127;
  return a[10] == 0 && a[11] == 0 && a[12] == 0 && a[13] == 0 && a[14] == 0 &&
         a[15] == 1;
}

}  // namespace kavlin
