#include "core/text.h"

#include <gtest/gtest.h>

namespace kavlin {
namespace {

TEST(TrimSpace, UnicodeWhiteSpaceOnBothEnds) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"", ""},
      {"hi", "hi"},
      {"  hi  ", "hi"},
      {"\t\n\v\f\r hi \r\n", "hi"},
      {"\xC2\x85hi\xC2\xA0", "hi"},  // NEL, NO-BREAK SPACE
      {"\xE3\x80\x80h i\xE2\x80\xA8\xE2\x80\x89",
       "h i"},                               // U+3000, U+2028, U+2009
      {"\xE2\x80\x8Bhi", "\xE2\x80\x8Bhi"},  // ZERO WIDTH SPACE is not
      {"\xFF hi \xFF", "\xFF hi \xFF"},      // invalid bytes are not
      {" \xC3\xA9 ", "\xC3\xA9"},
      {"\xE3\x80\x80", ""},
      {" \xA0", "\xA0"},  // a lone continuation byte stays
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trimSpace(c.in), c.want) << c.in;
  }
}

TEST(TextHelpers, HexAndCaseFolding) {
  EXPECT_EQ(hexLower(std::string("\x00\x0f\xa5\xff", 4)), "000fa5ff");
  EXPECT_TRUE(equalFoldASCII("Content-Type", "content-type"));
  EXPECT_FALSE(equalFoldASCII("\xC3\x89", "\xC3\xA9"));
  EXPECT_FALSE(equalFoldASCII("ab", "abc"));
  EXPECT_EQ(lowerASCII("AbC-\xC3\x89"), "abc-\xC3\x89");
  EXPECT_EQ(trimHeaderSpace(" \tv a\r\n"), "v a");
}

}  // namespace
}  // namespace kavlin
