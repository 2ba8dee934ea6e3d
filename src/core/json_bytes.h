// The bytes the JSON writer copies unchanged inside a string, in one table
// that the writer and the writer's-form scan both read.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace kavlin {

// Plain ASCII other than the quote, the backslash and < > & (the writer
// escapes those so that its output is safe inside HTML). Control bytes and
// every byte from 0x80 on are not plain: they are escaped or checked as
// UTF-8.
inline constexpr std::array<bool, 256> kJsonPlainByte = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) {
    t[c] = c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
  }
  return t;
}();

inline bool jsonPlainByte(unsigned char c) { return kJsonPlainByte[c]; }

// One bit for each of the 64 bytes from `p` that is not plain, bit i for
// p[i]. specialMask takes the fastest way the processor has; the table's
// way is the reference it must agree with.
uint64_t specialMask(const char* p);
uint64_t specialMaskByTable(const char* p);

// The same for all of `s` in one pass, 64 bytes to an element of `out`,
// which has room for (s.size() + 63) / 64: bit i of out[k] for s[64k + i],
// no bit past the end. specialMasksByTable is its reference.
void specialMasks(std::string_view s, uint64_t* out);
void specialMasksByTable(std::string_view s, uint64_t* out);

}  // namespace kavlin
