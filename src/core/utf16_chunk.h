// Splitting UTF-16 text for writes of bounded size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kavlin {

// How many units of `text` one write of at most `limit` units takes: all of
// it when it fits, else `limit`, or one fewer when that would end between
// the two halves of a surrogate pair (a console shows each half as a
// replacement character). At least one unit whenever `text` and `limit`
// are not empty, so a loop over it always moves on.
template <class Char>
size_t utf16ChunkLength(std::basic_string_view<Char> text, size_t limit) {
  if (text.size() <= limit) return text.size();
  if (limit <= 1) return limit;
  const auto last = static_cast<uint32_t>(text[limit - 1]);
  const bool highSurrogate = last >= 0xD800 && last <= 0xDBFF;
  return highSurrogate ? limit - 1 : limit;
}

}  // namespace kavlin
