/*
 * Trims, folds and hex-codes text by fixed byte ranges, independent of the locale. The trimming
 * functions return views into the caller's buffer, which must outlive them, while the lower-casing
 * and hex functions build new strings. UTF-8 is decoded only in the Unicode trim, and there only
 * at bytes past ASCII.
 */
#include "core/text.h"

#include "core/utf8.h"

namespace kavlin {
namespace {

bool isWhiteSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Length of the white-space character ending at s[end-1], or 0.
size_t spaceBefore(std::string_view s, size_t end) {
  // The longest white-space characters take three bytes in UTF-8 (U+3000 is E3 80 80), so the
  // search looks back no further. A decoded length other than n would mean the character does not
  // end at `end`.
  for (size_t n = 1; n <= 3 && n <= end; ++n) {
    char32_t c;
    if (decodeUTF8(s, end - n, c) == n && isWhiteSpace(c)) return n;
  }
  return 0;
}

}  // namespace

std::string_view trimSpaceDecoded(std::string_view s) {
  auto asciiSpace = [](unsigned char b) {
    return b == ' ' || (b >= 0x09 && b <= 0x0D);
  };
  size_t start = 0;
  while (start < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[start]);
    if (b < 0x80) {  // the common case needs no decoding
      if (!asciiSpace(b)) break;
      ++start;
      continue;
    }
    char32_t c;
    size_t n = decodeUTF8(s, start, c);
    if (n == 0 || !isWhiteSpace(c)) break;
    start += n;
  }
  size_t end = s.size();
  while (end > start) {
    unsigned char b = static_cast<unsigned char>(s[end - 1]);
    if (b < 0x80) {
      if (!asciiSpace(b)) break;
      --end;
      continue;
    }
    size_t n = spaceBefore(s.substr(0, end), end);
    if (n == 0 || end - n < start) break;
    end -= n;
  }
  return s.substr(start, end - start);
}

std::string lowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // ASCII letter cases differ only in bit 0x20: 'A' (0x41) becomes 'a' (0x61). Without the range
    // check '@' (0x40) would turn into a backquote (0x60).
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c | 0x20);
  }
  return out;
}

std::string_view trimHeaderSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' ||
                        s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

bool equalFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x | 0x20);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y | 0x20);
    if (x != y) return false;
  }
  return true;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isHexDigit(char c) { return hexValue(c) >= 0; }

bool allHexDigits(std::string_view s) {
  for (char c : s) {
    if (!isHexDigit(c)) return false;
  }
  return true;
}

std::string hexLower(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  // Taking each byte as unsigned keeps the table index within 0 to 15: 0xAF gives 'a', then 'f'.
  for (unsigned char b : bytes) {
    out.push_back(kHexLower[b >> 4]);
    out.push_back(kHexLower[b & 0xF]);
  }
  return out;
}

}  // namespace kavlin
