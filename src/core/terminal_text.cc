/*
 * Rewrites control bytes as visible escapes in one left-to-right pass, and writes either that copy
 * or the original bytes depending on the destination. A byte scan decides first whether a copy is
 * needed.
 */
#include "core/terminal_text.h"

#include <cstdint>

#include "core/text.h"
#include "core/utf8.h"

namespace kavlin {
namespace {

void appendByte(std::string& out, unsigned char b) {
  out += "\\x";
  out += kHexLower[b >> 4];
  out += kHexLower[b & 0xF];
}

// A byte past ASCII answers true even in valid text; the full pass then copies that character
// unchanged.
bool needsEscape(std::string_view s) {
  for (char c : s) {
    const auto b = static_cast<unsigned char>(c);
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
    const size_t n = utf8SequenceLength(text, i);
    if (n == 0) {
      appendByte(out, b);
      ++i;
      continue;
    }
    if (n == 2 && b == 0xC2 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      out += "\\u00";
      const auto c1 = static_cast<unsigned char>(text[i + 1]);
      out += kHexLower[c1 >> 4];
      out += kHexLower[c1 & 0xF];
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
