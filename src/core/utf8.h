// Well-formed UTF-8: the one definition every reader of text shares.
// Overlong forms, surrogates and code points past U+10FFFF are invalid.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kavlin {

// Length of the valid sequence starting at s[i] (1 to 4), or 0 when the
// byte there does not begin one.
size_t utf8SequenceLength(std::string_view s, size_t i);

// The code point of the valid sequence starting at s[i] in `c`, and its
// length; 0 (and `c` unchanged) when there is none.
size_t decodeUTF8(std::string_view s, size_t i, char32_t& c);

// True when `s` is well-formed UTF-8.
bool validUTF8(std::string_view s);

// Replaces every violation by U+FFFD (EF BF BD), one per byte.
std::string sanitizeUTF8(std::string_view s);

}  // namespace kavlin
