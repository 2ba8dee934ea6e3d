/*
 * Makes control characters visible in text bound for a terminal and passes other output through.
 * writeServiceText() asks needsEscape() first, so plain ASCII text is written without a copy.
 * escapeForTerminal() then walks the text one character at a time, and sequenceLength() decides
 * which bytes form a character that may be copied.
 */
#include "core/terminal_text.h"

#include <cstdint>

namespace kavlin {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendByte(std::string& out, unsigned char b) {
  out += "\\x";
  out += kHex[b >> 4];
  out += kHex[b & 0xF];
}

// The length of the valid UTF-8 sequence at the start of `s`, or 0.
size_t sequenceLength(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  size_t n;
  uint32_t min;
  uint32_t cp;
  // Lead bytes C0 and C1 could only start overlong forms, and those above F4 only values past
  // U+10FFFF.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2, min = 0x80, cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3, min = 0x800, cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4, min = 0x10000, cp = b0 & 0x07;
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // The minimum refuses overlong forms: E0 80 80 decodes to 0, below 0x800. Surrogates are refused
  // as well.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

bool needsEscape(std::string_view s) {
  for (char c : s) {
    const auto b = static_cast<unsigned char>(c);
    // A coarse test: one non-ASCII byte is enough, and escapeForTerminal() still copies valid text
    // such as "é" unchanged.
    if (b < 0x20 || b >= 0x7F) {
      if (b != '\n' && b != '\t') return true;
    }
  }
  return false;
}

}  // namespace

std::string escapeForTerminal(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      if ((b < 0x20 && b != '\n' && b != '\t') || b == 0x7F) {
        appendByte(out, b);
      } else {
        out += static_cast<char>(b);
      }
      ++i;
      continue;
    }
    const size_t n = sequenceLength(text.substr(i));
    if (n == 0) {
      appendByte(out, b);
      // Only the bad byte is consumed, so a valid character right after it survives: E2 41 becomes
      // "\xe2A".
      ++i;
      continue;
    }
    // In UTF-8 the C1 controls are C2 80 to C2 9F, and n == 2 ensures that the second byte exists.
    if (n == 2 && b == 0xC2 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      out += "\\u00";
      const auto c1 = static_cast<unsigned char>(text[i + 1]);
      out += kHex[c1 >> 4];
      out += kHex[c1 & 0xF];
    } else {
      out.append(text.substr(i, n));
    }
    i += n;
  }
  return out;
}

void writeServiceText(Output& out, std::string_view text) {
  if (out.isTerminal() && needsEscape(text)) {
    out.write(escapeForTerminal(text));
  } else {
    out.write(text);
  }
}

}  // namespace kavlin
