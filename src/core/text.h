// Small text helpers shared by the commands.
#pragma once

#include <string>
#include <string_view>

namespace kavlin {

// `s` without leading and trailing white space (the Unicode White_Space
// characters, decoded from UTF-8; invalid bytes are not space).
std::string_view trimSpaceDecoded(std::string_view s);
// The same, with the common case inline, as every event's data is trimmed:
// both ends printable ASCII, so nothing to trim and no byte to decode.
inline std::string_view trimSpace(std::string_view s) {
  auto printable = [](char b) { return b > ' ' && b < 0x7F; };
  if (!s.empty() && printable(s.front()) && printable(s.back())) return s;
  return trimSpaceDecoded(s);
}

// `s` with ASCII letters in lower case.
std::string lowerASCII(std::string_view s);

// `s` without leading spaces and tabs and without trailing spaces, tabs, CR
// and LF: the optional white space around a header value.
std::string_view trimHeaderSpace(std::string_view s);

// Compares two texts with ASCII letters folded to lower case.
bool equalFoldASCII(std::string_view a, std::string_view b);

// The value of a hexadecimal digit (0-9, a-f, A-F), or -1 for any other
// byte.
int hexValue(char c);
bool isHexDigit(char c);
// True when every byte of `s` is a hexadecimal digit (an empty text is).
bool allHexDigits(std::string_view s);

// Lower-case hexadecimal digits, indexed by value; every writer of hex
// digits takes them from here.
inline constexpr char kHexLower[] = "0123456789abcdef";

// Lower-case hexadecimal digits of `bytes`, high half of each byte first.
std::string hexLower(std::string_view bytes);

}  // namespace kavlin
