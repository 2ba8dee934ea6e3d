/*
 * Decoding, validation and replacement all step through text by the length that utf8SequenceLength
 * reports, so they agree on what is valid. A length of 0 marks a violation, which each loop
 * handles before it advances.
 */
#include "core/utf8.h"

namespace kavlin {

// `i` must be less than s.size(), because the first byte is read unchecked.
size_t utf8SequenceLength(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c = b(0);
  if (c < 0x80) return 1;
  size_t left = s.size() - i;
  auto cont = [&](size_t k) { return k < left && (b(k) & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    // E0 80 80 would be an overlong U+0000; ED A0 80, the surrogate U+D800.
    if (c == 0xE0 && b(1) < 0xA0) return 0;
    if (c == 0xED && b(1) > 0x9F) return 0;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && b(1) < 0x90) return 0;
    if (c == 0xF4 && b(1) > 0x8F) return 0;
    return 4;
  }
  return 0;
}

size_t decodeUTF8(std::string_view s, size_t i, char32_t& c) {
  size_t n = utf8SequenceLength(s, i);
  if (n == 0) return 0;
  static constexpr unsigned char kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  // The length picks the mask: E2 82 AC has length 3, so E2 & 0F gives 2, and the loop reaches
  // U+20AC.
  char32_t cp = static_cast<unsigned char>(s[i]) & kLeadBits[n];
  for (size_t k = 1; k < n; ++k) {
    cp = cp << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  }
  c = cp;
  return n;
}

bool validUTF8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    size_t n = utf8SequenceLength(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string sanitizeUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    size_t n = utf8SequenceLength(s, i);
    if (n == 0) {
      out.append("\xEF\xBF\xBD");
      // Skipping one byte keeps valid text after a broken lead: E2 41 becomes U+FFFD, then "A".
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace kavlin
