// A JSON string's escapes, read the one way both the reader and the
// re-writer of texts read them.
#pragma once

#include <cstddef>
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

}  // namespace kavlin
