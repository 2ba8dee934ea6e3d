// The parts of JSON's grammar, in one place for the reader (json_read.h)
// in both of its modes, building values and handing offsets to the
// re-writer of printed texts: white space, the depth limit, numbers and
// their values, and string escapes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kavlin {

// The escape whose backslash starts `s`: what it stands for, as UTF-8 in
// `out`, and how long it is in the text. Invalid (length 0): an unknown
// letter or bad hex digits. A surrogate half without its partner stands
// for U+FFFD.
struct JsonEscape {
  size_t length = 0;  // in the text; 0 when invalid
  size_t bytes = 0;   // in `out`
  char out[4];
};
JsonEscape decodeJSONEscape(std::string_view s);

// Containers may nest this deep; one more level is refused.
inline constexpr size_t kJsonMaxDepth = 10000;

// JSON's white space: nothing else (no byte-order mark, no Unicode space).
inline bool jsonSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Where the number that starts at s[at] ends, or npos when no number in
// JSON's grammar starts there.
size_t jsonNumberEnd(std::string_view s, size_t at);

// The value of a number in JSON's grammar: an integer that fits 64 bits
// exactly, otherwise the nearest double. "-0" is kNegativeZero: the double
// -0 where numbers are doubles, the integer 0 where integers are kept
// apart. nullopt when the value is not finite (1e400).
struct JsonNumber {
  enum class Kind { kSigned, kUnsigned, kDouble, kNegativeZero } kind;
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0;
  double asDouble() const {
    switch (kind) {
      case Kind::kSigned:
        return static_cast<double>(i);
      case Kind::kUnsigned:
        return static_cast<double>(u);
      case Kind::kNegativeZero:
        return -0.0;
      case Kind::kDouble:
        break;
    }
    return d;
  }
};
std::optional<JsonNumber> jsonNumberValue(std::string_view text);

}  // namespace kavlin
