#include "core/json_bytes.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kavlin {
namespace {

#if defined(__SSE2__)
// Sixteen bytes from `p`, bit i for p[i]. Two pairs of special bytes differ
// in one bit each, so one comparison finds both: " (0x22) and & (0x26) once
// bit 2 is set, < (0x3C) and > (0x3E) once bit 1 is.
uint64_t specialStep(const char* p) {
  const __m128i quoteAmp = _mm_set1_epi8(0x26), bit2 = _mm_set1_epi8(0x04),
                ltGt = _mm_set1_epi8(0x3E), bit1 = _mm_set1_epi8(0x02),
                backslash = _mm_set1_epi8('\\'), space = _mm_set1_epi8(0x20);
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // Signed: bytes from 0x80 up are negative, so this also finds non-ASCII.
  __m128i bad = _mm_cmplt_epi8(v, space);
  bad = _mm_or_si128(bad, _mm_cmpeq_epi8(_mm_or_si128(v, bit2), quoteAmp));
  bad = _mm_or_si128(bad, _mm_cmpeq_epi8(_mm_or_si128(v, bit1), ltGt));
  bad = _mm_or_si128(bad, _mm_cmpeq_epi8(v, backslash));
  return static_cast<unsigned>(_mm_movemask_epi8(bad));
}
#else
// Without vector instructions, the table's way (specialMasksByTable).
uint64_t specialStep(const char* p) {
  uint64_t mask = 0;
  for (int i = 0; i < 16; ++i) {
    if (!jsonPlainByte(static_cast<unsigned char>(p[i]))) {
      mask |= uint64_t{1} << i;
    }
  }
  return mask;
}
#endif

// Inlined, so that a loop of blocks keeps its constants in registers.
[[gnu::always_inline]] inline uint64_t specialBlock(const char* p) {
  return specialStep(p) | specialStep(p + 16) << 16 |
         specialStep(p + 32) << 32 | specialStep(p + 48) << 48;
}

}  // namespace

uint64_t specialMaskByTable(const char* p) {
  uint64_t mask = 0;
  for (int i = 0; i < 64; ++i) {
    if (!jsonPlainByte(static_cast<unsigned char>(p[i]))) {
      mask |= uint64_t{1} << i;
    }
  }
  return mask;
}

uint64_t specialMask(const char* p) { return specialBlock(p); }

// Whole blocks in place. A last part block is read in the fewest steps of
// sixteen bytes that end at the text's end, shifted; a text shorter than a
// block from a copy padded with a plain byte: neither sets a bit past the
// end.
void specialMasks(std::string_view s, uint64_t* out) {
  size_t at = 0;
  for (; s.size() - at >= 64; at += 64) *out++ = specialBlock(s.data() + at);
  const size_t left = s.size() - at;
  if (left == 0) return;
  if (at > 0) {
    const size_t steps = (left + 15) / 16;
    const char* from = s.data() + s.size() - 16 * steps;
    uint64_t mask = 0;
    for (size_t i = 0; i < steps; ++i) {
      mask |= specialStep(from + 16 * i) << (16 * i);
    }
    *out = mask >> (16 * steps - left);
    return;
  }
  char tail[64];
  std::memset(tail, 'a', sizeof tail);
  std::memcpy(tail, s.data(), left);
  *out = specialBlock(tail);
}

// Byte by byte, sharing nothing with the way above but the table.
void specialMasksByTable(std::string_view s, uint64_t* out) {
  // An empty text may come with no room at all, and memset takes no null.
  if (s.empty()) return;
  std::memset(out, 0, (s.size() + 63) / 64 * sizeof *out);
  for (size_t i = 0; i < s.size(); ++i) {
    if (!jsonPlainByte(static_cast<unsigned char>(s[i]))) {
      out[i / 64] |= uint64_t{1} << (i % 64);
    }
  }
}

}  // namespace kavlin
