#include "core/json_bytes.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kavlin {
namespace {

// Whole blocks in place. A last part block is read as the text's last 64
// bytes, shifted, or for a text shorter than a block from a copy padded
// with a plain byte: neither sets a bit past the end.
template <uint64_t (*kBlock)(const char*)>
void masksOf(std::string_view s, uint64_t* out) {
  size_t at = 0;
  for (; s.size() - at >= 64; at += 64) *out++ = kBlock(s.data() + at);
  const size_t left = s.size() - at;
  if (left == 0) return;
  if (at > 0) {
    *out = kBlock(s.data() + s.size() - 64) >> (64 - left);
    return;
  }
  char tail[64];
  std::memset(tail, 'a', sizeof tail);
  std::memcpy(tail, s.data(), left);
  *out = kBlock(tail);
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

uint64_t specialMask(const char* p) {
#if defined(__SSE2__)
  // Sixteen bytes a step. Two pairs of special bytes differ in one bit each,
  // so one comparison finds both: " (0x22) and & (0x26) once bit 2 is set,
  // < (0x3C) and > (0x3E) once bit 1 is.
  uint64_t mask = 0;
  const __m128i quoteAmp = _mm_set1_epi8(0x26), bit2 = _mm_set1_epi8(0x04),
                ltGt = _mm_set1_epi8(0x3E), bit1 = _mm_set1_epi8(0x02),
                backslash = _mm_set1_epi8('\\'), space = _mm_set1_epi8(0x20);
  for (int i = 0; i < 64; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    // Signed: bytes from 0x80 up are negative, so this also finds non-ASCII.
    __m128i bad = _mm_cmplt_epi8(v, space);
    bad = _mm_or_si128(bad, _mm_cmpeq_epi8(_mm_or_si128(v, bit2), quoteAmp));
    bad = _mm_or_si128(bad, _mm_cmpeq_epi8(_mm_or_si128(v, bit1), ltGt));
    bad = _mm_or_si128(bad, _mm_cmpeq_epi8(v, backslash));
    mask |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(bad)))
            << i;
  }
  return mask;
#else
  return specialMaskByTable(p);
#endif
}

void specialMasks(std::string_view s, uint64_t* out) {
  masksOf<specialMask>(s, out);
}

void specialMasksByTable(std::string_view s, uint64_t* out) {
  masksOf<specialMaskByTable>(s, out);
}

}  // namespace kavlin
