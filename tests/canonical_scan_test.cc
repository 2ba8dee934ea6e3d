// The writer's-form scan: what it accepts may be copied instead of decoded
// and written again.
#include <gtest/gtest.h>

#include <cstring>

#include "core/json.h"
#include "core/json_bytes.h"

namespace kavlin {
namespace {

// The fast reader may only accept a text when copying it is the same as
// decoding and writing it again.
void expectCopyIsExact(const std::string& text) {
  if (!scanCanonicalObject(text, {}, nullptr)) return;
  auto v = decodeJSON(text);
  ASSERT_TRUE(v) << text;
  EXPECT_EQ(encodeJSON(*v), text);
  // A copy has lost the text, so this is the writer at work.
  Json copy = *v;
  EXPECT_TRUE(copy.canonicalLine().empty());
  EXPECT_EQ(encodeJSON(copy), text);
}

TEST(CanonicalScan, AcceptsOnlyTheWritersOwnForm) {
  const char* accepted[] = {
      "{}",
      R"({"a":1,"b":[true,false,null,"x"],"c":{"d":0.25,"e":1e+21}})",
      "{\"t\":\"h\xC3\xA9 \xF0\x9F\x98\x80\"}",
      R"({"a":-1.5,"b":1e-7,"c":123456789})",
  };
  for (const char* t : accepted) {
    EXPECT_TRUE(scanCanonicalObject(t, {}, nullptr)) << t;
    expectCopyIsExact(t);
  }
  const char* refused[] = {
      R"({"b":1,"a":2})",   // unsorted
      R"({"a":1,"a":2})",   // repeated
      R"({ "a":1})",        // white space
      R"({"a":"\u0041"})",  // an escape
      R"({"a":"<"})",       // written escaped
      R"({"a":1.0})",       // not the shortest number
      R"({"a":1E+21})",
      R"({"a":-0})",
      R"({"a":1e400})",
      R"({"a":01})",
      "{\"a\":\"\xFF\"}",          // invalid UTF-8
      "{\"a\":\"\xE2\x80\xA8\"}",  // U+2028
      "{\"a\":\"\x01\"}",
      R"([1])",
      R"({"a":1} )",
      R"({"a":1)",
      R"({"a":tru})",
  };
  for (const char* t : refused) {
    EXPECT_FALSE(scanCanonicalObject(t, {}, nullptr)) << t;
  }
  std::string deep = std::string(100, '[') + std::string(100, ']');
  EXPECT_FALSE(scanCanonicalObject("{\"a\":" + deep + "}", {}, nullptr));
}

TEST(CanonicalScan, CapturesTopLevelTextMembersOnly) {
  std::optional<std::string_view> m[3];
  ASSERT_TRUE(scanCanonicalObject(
      R"({"event_id":"e1","nested":{"type":"x"},"type":5,"z":"q"})",
      {"event_id", "type", "z"}, m));
  EXPECT_EQ(m[0], "e1");
  EXPECT_FALSE(m[1].has_value());
  EXPECT_EQ(m[2], "q");
}

// The scanner looks at strings in blocks of 64 bytes; a byte that decides
// the answer must count wherever it falls, in a string that is short, long,
// at the text's end or followed by further members.
TEST(CanonicalScan, EveryPlaceInLongStringsCounts) {
  struct Piece {
    const char* bytes;
    bool allowed;
  } pieces[] = {{"\xC3\xA9", true}, {"\xF0\x9F\x98\x80", true},
                {"\\", false},      {"<", false},
                {"\x01", false},    {"\x7F", true},
                {"\xFF", false},    {"\xE2\x80\xA8", false},
                {"\xC3", false},    {"&", false},
                {">", false},       {"\x1F", false},
                {"=", true},        {"$", true},
                {"'", true},        {"?", true}};
  for (size_t len : {0, 1, 15, 16, 63, 64, 65, 130}) {
    for (const Piece& piece : pieces) {
      for (size_t at = 0; at <= len; ++at) {
        std::string value =
            std::string(at, 'x') + piece.bytes + std::string(len - at, 'y');
        for (const char* after : {"", R"(,"z":"last")"}) {
          std::string t = "{\"k\":\"" + value + "\"" + after + "}";
          std::optional<std::string_view> m[2];
          bool scanned = scanCanonicalObject(t, {"k", "z"}, m);
          ASSERT_EQ(scanned, piece.allowed) << t;
          if (scanned) {
            EXPECT_EQ(m[0], value);
            EXPECT_EQ(m[1].has_value(), *after != '\0');
          }
          expectCopyIsExact(t);
        }
      }
    }
  }
}

TEST(CanonicalScan, DamagedTextsNeverCopyWrongly) {
  std::string base = encodeJSON(
      decodeJSON(R"({"a":[1,2.5,-3e-9,{"k":"v"}],"event_id":"evt-1","n":null,)"
                 R"("text":"step one \u00e9","type":"reply","z":true})")
          .value());
  ASSERT_TRUE(scanCanonicalObject(base, {}, nullptr));
  const char bytes[] = {'"', '\\', '{', '}',    '[',    ']',   ',',
                        ':', '0',  '1', '-',    '.',    'e',   '+',
                        ' ', '<',  'a', '\xC3', '\x80', '\xFF'};
  unsigned seed = 12345;
  for (int round = 0; round < 20000; ++round) {
    std::string t = base;
    for (int k = 0; k < 1 + round % 3; ++k) {
      seed = seed * 1103515245 + 12345;
      size_t at = (seed >> 8) % t.size();
      seed = seed * 1103515245 + 12345;
      char b = bytes[(seed >> 8) % sizeof bytes];
      switch ((seed >> 20) % 3) {
        case 0:
          t[at] = b;
          break;
        case 1:
          t.insert(t.begin() + static_cast<long>(at), b);
          break;
        default:
          t.erase(at, 1);
      }
    }
    expectCopyIsExact(t);
  }
}

}  // namespace
}  // namespace kavlin
