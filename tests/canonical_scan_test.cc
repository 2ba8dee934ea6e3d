// The writer's-form scan: what it accepts may be copied instead of decoded
// and written again.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/json_bytes.h"

namespace kavlin {
namespace {

// The fast reader may only accept a text when copying it is the same as
// decoding and writing it again.
// The flat walk may only accept what the general scan accepts, with the
// same members taken.
void expectFlatAgrees(const std::string& text) {
  std::optional<std::string_view> flat[3], general[3];
  if (!scanCanonicalFlat(text, {"a", "event_id", "z"}, flat)) return;
  ASSERT_TRUE(scanCanonicalGeneral(text, {"a", "event_id", "z"}, general))
      << text;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(flat[i], general[i]) << text;
}

void expectCopyIsExact(const std::string& text) {
  expectFlatAgrees(text);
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
      R"({"a":-0,"b":[749016663069248100,123456789012345670000]})",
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
      R"({"a":-0.0})",
      R"({"a":749016663069248128})",  // the exact value, not the shortest
      R"({"a":123456789012345667584})",
      R"({"a":9007199254740993})",  // reads as 9007199254740992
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

// A followed event is flat: its form is judged by the flat walk, which
// takes the same members as the general scan.
TEST(CanonicalScan, FlatEventsTakeTheFlatWalk) {
  const std::string event = std::string(R"({"a":-1.5,"b":true,"c":null,)") +
                            R"("event_id":"evt-1","n":0,"text":")" +
                            std::string(200, 'x') + R"(","z":"last"})";
  std::optional<std::string_view> m[3];
  ASSERT_TRUE(scanCanonicalFlat(event, {"a", "event_id", "z"}, m));
  EXPECT_FALSE(m[0].has_value());
  EXPECT_EQ(m[1], "evt-1");
  EXPECT_EQ(m[2], "last");
  expectFlatAgrees(event);
  // The walk lists at most 256 special bytes: an object with more string
  // members is the general scan's, and one near the bound is judged alike
  // by both.
  for (int members : {60, 63, 64, 65, 100}) {
    std::string many = "{";
    for (int i = 0; i < members; ++i) {
      const std::string key = std::to_string(1000 + i);
      many += std::string(i ? "," : "") + "\"k" + key + "\":\"v\"";
    }
    many += "}";
    std::optional<std::string_view> got[1];
    EXPECT_TRUE(scanCanonicalObject(many, {"k1001"}, got)) << members;
    EXPECT_EQ(got[0], "v") << members;
    if (members > 64) {
      EXPECT_FALSE(scanCanonicalFlat(many, {}, nullptr)) << members;
    }
    expectFlatAgrees(many);
  }
  // Nested values and bytes past ASCII: the general scan's to judge.
  for (const char* t : {R"({"a":[1]})", "{\"a\":\"\xC3\xA9\"}", "{}"}) {
    EXPECT_FALSE(scanCanonicalFlat(t, {}, nullptr)) << t;
    EXPECT_TRUE(scanCanonicalObject(t, {}, nullptr)) << t;
  }
}

// Keys are compared a word at a time, the last word overlapping the one
// before: a difference at any place of a key of any length must order the
// keys as bytes do, in both scans, and a wanted name must be found at
// every length.
TEST(CanonicalScan, KeysAreOrderedByEveryByteAtEveryLength) {
  for (size_t n = 1; n <= 20; ++n) {
    std::string low;
    for (size_t i = 0; i < n; ++i) low.push_back(static_cast<char>('a' + i));
    std::vector<std::string> higher = {low + "a"};  // a longer key follows
    for (size_t d = 0; d < n; ++d) {
      higher.push_back(low);
      higher.back()[d] = static_cast<char>(low[d] + 1);
    }
    for (const std::string& high : higher) {
      const std::string sorted = "{\"" + low + "\":\"x\",\"" + high + "\":1}";
      const std::string unsorted = "{\"" + high + "\":1,\"" + low + "\":\"x\"}";
      std::optional<std::string_view> flat[2], general[2];
      EXPECT_TRUE(scanCanonicalFlat(sorted, {low, high}, flat)) << sorted;
      EXPECT_TRUE(scanCanonicalGeneral(sorted, {low, high}, general)) << sorted;
      EXPECT_EQ(flat[0], "x") << sorted;
      EXPECT_EQ(general[0], "x") << sorted;
      EXPECT_FALSE(flat[1].has_value()) << sorted;
      // Also when both keys are names wanted, each right after the other.
      std::optional<std::string_view> m[2];
      EXPECT_FALSE(scanCanonicalFlat(unsorted, {}, nullptr)) << unsorted;
      EXPECT_FALSE(scanCanonicalFlat(unsorted, {low, high}, m)) << unsorted;
      EXPECT_FALSE(scanCanonicalGeneral(unsorted, {}, nullptr)) << unsorted;
      EXPECT_FALSE(scanCanonicalGeneral(unsorted, {low, high}, m)) << unsorted;
      const std::string twice = "{\"" + low + "\":1,\"" + low + "\":1}";
      EXPECT_FALSE(scanCanonicalFlat(twice, {low, high}, m)) << twice;
    }
  }
}

// Damaged copies of `base`, one to three bytes changed, inserted or
// removed, each held to the decoder and writer.
void damageAndCheck(const std::string& base) {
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

TEST(CanonicalScan, DamagedTextsNeverCopyWrongly) {
  for (const char* text :
       {R"({"a":[1,2.5,-3e-9,{"k":"v"}],"event_id":"evt-1","n":null,)"
        R"("text":"step one \u00e9","type":"reply","z":true})",
        R"({"a":"x","b":false,"event_id":"evt-1","n":-0.5,"t":1e+21,)"
        R"("text":"step one","z":"y"})"}) {
    const std::string base = encodeJSON(decodeJSON(text).value());
    damageAndCheck(base);
    if (std::string_view(text).find('[') == std::string_view::npos) {
      EXPECT_TRUE(scanCanonicalFlat(base, {}, nullptr));
    }
  }
}

}  // namespace
}  // namespace kavlin
