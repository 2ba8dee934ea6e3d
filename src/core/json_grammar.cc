/*
 * Decodes single string escapes, finds where a number ends and gives its value. The functions
 * share no state and report bad input through their results: length 0, npos or nullopt. A number
 * takes two steps, since jsonNumberValue relies on the grammar that jsonNumberEnd checks.
 */
#include "core/json_grammar.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/text.h"

namespace kavlin {
namespace {

// Moves no position; on failure v may hold the digits read so far.
bool hex4(std::string_view s, size_t at, uint32_t& v) {
  if (s.size() < at + 4) return false;
  v = 0;
  for (size_t i = 0; i < 4; ++i) {
    int d = hexValue(s[at + i]);
    if (d < 0) return false;
    v = v * 16 + static_cast<uint32_t>(d);
  }
  return true;
}

// Writes one to four bytes without a terminator and returns how many. Four are enough because a
// surrogate pair reaches 0x10FFFF at most.
size_t putUTF8(char* w, uint32_t cp) {
  if (cp < 0x80) {
    w[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    w[0] = static_cast<char>(0xC0 | (cp >> 6));
    w[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    w[0] = static_cast<char>(0xE0 | (cp >> 12));
    w[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    w[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  w[0] = static_cast<char>(0xF0 | (cp >> 18));
  w[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  w[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  w[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

}  // namespace

JsonEscape decodeJSONEscape(std::string_view s) {
  JsonEscape e;
  // Each early return hands back length 0, the mark of an invalid escape.
  if (s.size() < 2) return e;
  char simple = 0;
  switch (s[1]) {
    case '"':
    case '\\':
    case '/':
      simple = s[1];
      break;
    case 'b':
      simple = '\b';
      break;
    case 'f':
      simple = '\f';
      break;
    case 'n':
      simple = '\n';
      break;
    case 'r':
      simple = '\r';
      break;
    case 't':
      simple = '\t';
      break;
    case 'u':
      break;
    default:
      return e;
  }
  if (simple) {
    e.out[0] = simple;
    e.bytes = 1;
    e.length = 2;
    return e;
  }
  uint32_t cp = 0;
  if (!hex4(s, 2, cp)) return e;
  size_t length = 6;
  // A pair of surrogate halves is one character. A half without its
  // partner stands for U+FFFD, as services that cut a string inside a pair
  // send it; the escape after an unpaired high half is read on its own.
  if (cp >= 0xD800 && cp <= 0xDFFF) {
    uint32_t low = 0;
    if (cp <= 0xDBFF && s.size() >= 12 && s[6] == '\\' && s[7] == 'u' &&
        hex4(s, 8, low) && low >= 0xDC00 && low <= 0xDFFF) {
      // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      length = 12;
    } else {
      cp = 0xFFFD;
    }
  }
  e.bytes = putUTF8(e.out, cp);
  e.length = length;
  return e;
}

// Stops at the first byte that cannot continue the number and leaves judging it to the caller:
// "012" ends after the 0, while "1." and "-" give npos.
size_t jsonNumberEnd(std::string_view s, size_t at) {
  size_t p = at;
  auto is = [&](char c) { return p < s.size() && s[p] == c; };
  auto digits = [&] {
    const size_t start = p;
    while (p < s.size() && s[p] >= '0' && s[p] <= '9') ++p;
    return p > start;
  };
  if (is('-')) ++p;
  if (is('0')) {
    ++p;
  } else if (!digits()) {
    return std::string_view::npos;
  }
  if (is('.')) {
    ++p;
    if (!digits()) return std::string_view::npos;
  }
  if (is('e') || is('E')) {
    ++p;
    if (is('+') || is('-')) ++p;
    if (!digits()) return std::string_view::npos;
  }
  return p;
}

// The text must not be empty, as its first byte is read unchecked. Integers beyond 64 bits, such
// as 18446744073709551616, fail in from_chars and fall through to strtod; "1.0" and "1e2" go there
// directly.
std::optional<JsonNumber> jsonNumberValue(std::string_view n) {
  const char* begin = n.data();
  const char* end = n.data() + n.size();
  JsonNumber v{};
  if (n.find_first_of(".eE") == std::string_view::npos) {
    if (n[0] == '-') {
      auto r = std::from_chars(begin, end, v.i);
      if (r.ec == std::errc() && r.ptr == end) {
        // An int64_t cannot keep the sign of "-0", so zero after a minus gets its own kind.
        if (v.i != 0) {
          v.kind = JsonNumber::Kind::kSigned;
          return v;
        }
        v.kind = JsonNumber::Kind::kNegativeZero;
        v.d = -0.0;
        return v;
      }
    } else {
      auto r = std::from_chars(begin, end, v.u);
      if (r.ec == std::errc() && r.ptr == end) {
        v.kind = JsonNumber::Kind::kUnsigned;
        return v;
      }
    }
  }
  // strtod wants a terminated text; numbers are short, so a small buffer
  // usually does.
  char small[64];
  std::string large;
  const char* z = small;
  // At most 63 characters fit, leaving a byte for the terminator.
  if (n.size() < sizeof small) {
    std::memcpy(small, begin, n.size());
    small[n.size()] = '\0';
  } else {
    large.assign(n);
    z = large.c_str();
  }
  char* stop = nullptr;
  v.kind = JsonNumber::Kind::kDouble;
  v.d = std::strtod(z, &stop);
  // An overflow comes back from strtod as infinity and is refused here; a value too small becomes
  // zero or nearly so and is kept.
  if (stop != z + n.size() || !std::isfinite(v.d)) return std::nullopt;
  return v;
}

}  // namespace kavlin
