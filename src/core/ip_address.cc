/*
 * Turns IPv4 and IPv6 literals into bytes, highest first, and answers nullopt unless the whole
 * text matches. Both parsers eat their view from the front, so what remains in it is still
 * unchecked. The IPv6 one hands a dotted tail to the IPv4 one and, once the text is used up, moves
 * what followed "::" to the end.
 */
#include "core/ip_address.h"

#include "core/text.h"

namespace kavlin {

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
    // A fourth digit stays in the view and fails the next dot or end check.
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
    while (n < s.size() && n < 5 && hexValue(s[n]) >= 0) {
      group = group * 16 + static_cast<unsigned>(hexValue(s[n]));
      ++n;
    }
    if (n < s.size() && s[n] == '.') {
      // The view still starts at the group's first digit, and parseIPv4 must use up all of it, so
      // a dotted part can only come last.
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
    // "::" has to stand for at least one group.
    if (filled == out.size()) return std::nullopt;
    size_t tail = filled - *gap;
    // Going from the last byte back keeps overlapping moves intact. For "1::2", filled is 4 and
    // the gap 2, so bytes 3 and 2 move to 15 and 14 and leave zeros.
    for (size_t i = 0; i < tail; ++i) {
      out[out.size() - 1 - i] = out[filled - 1 - i];
      out[filled - 1 - i] = 0;
    }
  } else if (filled != out.size()) {
    return std::nullopt;
  }
  return out;
}

}  // namespace kavlin
