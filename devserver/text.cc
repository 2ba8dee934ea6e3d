/*
 * Trims, escapes, splits and checks text byte by byte. trimSpace() peels one code point at a time
 * off either end with the two space finders. A path has to go through splitPath() before
 * decodePathSegment(), or an escaped slash, %2F, would act as a separator.
 */
#include "text.h"

#include <cstdint>

namespace devserver {
namespace {

// Length of the white-space code point at the start of `s`, or 0.
size_t leadingSpace(std::string_view s) {
  if (s.empty()) return 0;
  auto b = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  uint8_t c = b(0);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
  if (c == 0xc2 && s.size() >= 2 && (b(1) == 0x85 || b(1) == 0xa0)) return 2;
  if (s.size() < 3) return 0;
  // The three UTF-8 bytes are packed as they stand, not decoded: U+2003 is E2 80 83, so it becomes
  // 0xe28083 and falls in the range below.
  uint32_t cp = (uint32_t(c) << 16) | (uint32_t(b(1)) << 8) | b(2);
  if (cp == 0xe19a80 || cp == 0xe280a8 || cp == 0xe280a9 || cp == 0xe280af ||
      cp == 0xe2819f || cp == 0xe38080) {
    return 3;
  }
  if (cp >= 0xe28080 && cp <= 0xe2808a) return 3;
  return 0;
}

size_t trailingSpace(std::string_view s) {
  for (size_t n = 1; n <= 3 && n <= s.size(); ++n) {
    std::string_view tail = s.substr(s.size() - n);
    // One space must fill the whole tail: for "a" followed by C2 A0, n = 1 sees the lone A0 and
    // fails, n = 2 matches.
    if (leadingSpace(tail) == n) return n;
  }
  return 0;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string_view trimSpace(std::string_view s) {
  while (size_t n = leadingSpace(s)) s.remove_prefix(n);
  while (size_t n = trailingSpace(s)) s.remove_suffix(n);
  return s;
}

std::string htmlEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

bool decodePathSegment(std::string_view in, std::string* out) {
  out->clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      *out += in[i];
      continue;
    }
    // Two digits must follow: in "%4" i + 2 equals the size, so it is refused; "%41" gives 'A'.
    if (i + 2 >= in.size()) return false;
    int hi = hexValue(in[i + 1]), lo = hexValue(in[i + 2]);
    if (hi < 0 || lo < 0) return false;
    *out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

std::vector<std::string> splitPath(std::string_view path) {
  std::vector<std::string> parts;
  if (!path.empty() && path[0] == '/') path.remove_prefix(1);
  size_t start = 0;
  while (true) {
    size_t slash = path.find('/', start);
    // At the last segment slash is npos and substr() stops at the end. "/a//b" gives "a", "", "b",
    // and "/" gives one empty part.
    parts.emplace_back(path.substr(start, slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool printableText(std::string_view s, size_t maxBytes) {
  if (s.empty() || s.size() > maxBytes) return false;
  for (char c : s) {
    // Where char is signed, bytes from 0x80 up would be negative and count as controls; the cast
    // lets UTF-8 text pass.
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return false;
  }
  return true;
}

bool safeIdentifier(std::string_view s, size_t maxBytes) {
  return printableText(s, maxBytes) &&
         s.find_first_of("/?#\\") == std::string_view::npos;
}

}  // namespace devserver
