/*
 * Pins the exact bytes the JSON writer and the plain-text form produce, and checks that the scan
 * for the writer's own form accepts no text the writer would write differently. Writer tests
 * compare encoded values with literals; scan tests send their texts through a shared helper that
 * decodes and re-encodes whatever the scan accepts. That helper passes silently on a refusal, so
 * tests that depend on acceptance assert it themselves. The last test ties both sides to one byte
 * table. No state is shared between tests, and the random damage uses a fixed seed, so a failure
 * repeats.
 */
#include "core/json.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/json_bytes.h"

namespace kavlin {
namespace {

// The fallback to a default Json keeps a refused text from dereferencing an empty result; the
// failure is already recorded with the text.
Json decoded(const std::string& text) {
  auto v = decodeJSON(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : Json();
}

TEST(JSONWriter, StringEscapes) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"<b&", R"("\u003cb\u0026")"},
      {">", R"("\u003e")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
      {"\xE2\x80\xA7", "\"\xE2\x80\xA7\""},
      {"h\xC3\xA9 \xF0\x9F\x98\x80", "\"h\xC3\xA9 \xF0\x9F\x98\x80\""},
      {"a\xFFz", R"("a\ufffdz")"},
      {"\xE2\x82", R"("\ufffd\ufffd")"},
      {"\xC0\xAF", R"("\ufffd\ufffd")"},
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"/", R"("/")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encodeJSON(Json(c.in)), c.want);
  }
}

TEST(JSONWriter, Numbers) {
  struct Case {
    double in;
    const char* want;
  };
  // Both switches to an exponent are covered from each side: 1e20 is written in full and 1e21 is
  // not, 0.000001 is written in full and 1e-7 is not. The exponent has no padding zero, unlike the
  // plain-text form's 1e-05. The last two rows are the smallest and largest positive doubles.
  const Case cases[] = {
      {0, "0"},
      {42, "42"},
      {0.25, "0.25"},
      {-1.5, "-1.5"},
      {1000000, "1000000"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {-2.5e-10, "-2.5e-10"},
      {0.1, "0.1"},
      {123456789.125, "123456789.125"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatNumberJSON(c.in), c.want) << c.want;
    EXPECT_EQ(encodeJSON(Json(c.in)), c.want);
  }
  // Numbers from the service arrive as doubles and keep their form.
  EXPECT_EQ(encodeJSON(decoded(R"({"a":1e21,"b":1000000,"c":1E-7})")),
            R"({"a":1e+21,"b":1000000,"c":1e-7})");
}

TEST(JSONWriter, ObjectsSortedCompactOneWrite) {
  // Members sort by the bytes of their decoded names, so "B" (42) comes before "a" (61), and the
  // escaped e-acute, which is C3 A9 once decoded, comes last.
  Json v =
      decoded(R"({"b":[1,{"z":null,"a":true}],"a":"x","B":false,"\u00e9":1})");
  EXPECT_EQ(encodeJSON(v),
            "{\"B\":false,\"a\":\"x\",\"b\":[1,{\"a\":true,\"z\":null}],"
            "\"\xC3\xA9\":1}");

  // Counts the calls because the collected data would look the same whether the line and its line
  // end came in one write or in several.
  struct CountingOutput : Output {
    void write(std::string_view b) override {
      ++writes;
      data.append(b);
    }
    int writes = 0;
    std::string data;
  } out;
  writeJSONLine(out, Json{{"type", "x"}, {"agent_id", "<a>"}});
  EXPECT_EQ(out.writes, 1);
  EXPECT_EQ(out.data, "{\"agent_id\":\"\\u003ca\\u003e\",\"type\":\"x\"}\n");

  // A record keeps the order it is given, so "a" stays last here where encodeJSON would put it
  // first.
  EXPECT_EQ(encodeRecord({{"url", "u"}, {"token", "t"}, {"a", 1}}),
            R"({"url":"u","token":"t","a":1})");
}

TEST(PlainText, Forms) {
  struct Case {
    const char* json;
    const char* want;
  };
  const Case cases[] = {
      {R"("text")", "text"},
      {"null", "<nil>"},
      {"true", "true"},
      {"123456", "123456"},
      {"1000000", "1e+06"},
      {"1234567", "1.234567e+06"},
      {"0.0001", "0.0001"},
      {"0.00001", "1e-05"},
      {"1e100", "1e+100"},
      {"-2.5", "-2.5"},
      {"0", "0"},
      {R"(["a", 1, null, [true]])", "[a 1 <nil> [true]]"},
      {R"({"b": 2, "a": "x", "c": {"d": []}})", "map[a:x b:2 c:map[d:[]]]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plainText(decoded(c.json)), c.want) << c.json;
  }
}

TEST(JSONDecode, StrictWholeValue) {
  EXPECT_TRUE(decodeJSON(" {\"a\":1} \n"));
  EXPECT_FALSE(decodeJSON("{\"a\":1} x"));
  EXPECT_FALSE(decodeJSON("{\"a\":1}{}"));
  EXPECT_FALSE(decodeJSON(""));
  EXPECT_FALSE(decodeJSON("{'a':1}"));
  EXPECT_FALSE(decodeJSON("[1,]"));
  // Besides being unclosed, this text is far deeper than the reader's limit; it has to come back
  // as a refusal, not exhaust the stack.
  EXPECT_FALSE(decodeJSON(std::string(100000, '[')));
  // Duplicate keys: the last wins.
  EXPECT_EQ(decoded(R"({"a":1,"a":2})")["a"], 2.0);
  // Numbers are doubles unless integers are asked for.
  EXPECT_TRUE(decoded("{\"n\":5}")["n"].isFloat());
  auto kept = decodeJSON("{\"n\":5}", true);
  ASSERT_TRUE(kept);
  EXPECT_TRUE((*kept)["n"].isInteger());
  // Invalid UTF-8 inside strings becomes U+FFFD, one per byte.
  EXPECT_EQ(decoded("\"a\xFF\xFE\"").string(), "a\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
}  // namespace kavlin

namespace kavlin {
namespace {

// The fast reader may only accept a text when copying it is the same as
// decoding and writing it again.
void expectCopyIsExact(const std::string& text) {
  // A refusal proves nothing and is no failure here, since a refused text is never copied.
  if (!scanCanonicalObject(text, {}, nullptr)) return;
  auto v = decodeJSON(text);
  ASSERT_TRUE(v) << text;
  // Equality here could come from text the decoded value still holds, which is why the comparison
  // is repeated on a copy.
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
  // Some of these are not JSON at all (01, tru, the missing brace); the others are valid but would
  // come out changed or, like the array, are not an object. Refusing too much is harmless to the
  // output, accepting too much is not.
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
  // Apart from its depth this text is in the writer's form, so the refusal shows that the scan's
  // nesting limit is far below the 10,000 levels decodeJSON reads.
  std::string deep = std::string(100, '[') + std::string(100, ']');
  EXPECT_FALSE(scanCanonicalObject("{\"a\":" + deep + "}", {}, nullptr));
}

TEST(CanonicalScan, CapturesTopLevelTextMembersOnly) {
  // Slot i receives the value of the i-th name. The nested "type" is text but not at the top
  // level, and the top-level one is the number 5, so m[1] stays empty.
  std::optional<std::string_view> m[3];
  ASSERT_TRUE(scanCanonicalObject(
      R"({"event_id":"e1","nested":{"type":"x"},"type":5,"z":"q"})",
      {"event_id", "type", "z"}, m));
  EXPECT_EQ(m[0], "e1");
  EXPECT_FALSE(m[1].has_value());
  EXPECT_EQ(m[2], "q");

  // The first name's value is handed out as soon as it is found, once, and
  // only from the top level.
  std::vector<std::string> early;
  // The callback captures nothing; its vector travels as the untyped pointer beside it and must
  // outlive the scan.
  const EarlyValue hook{
      [](void* seen, std::string_view v) {
        static_cast<std::vector<std::string>*>(seen)->emplace_back(v);
      },
      &early};
  std::optional<std::string_view> n[2];
  // The nested "id" comes first on purpose: a hook that ignored depth would report "inner".
  ASSERT_TRUE(scanCanonicalObject(R"({"a":{"id":"inner"},"id":"outer","z":1})",
                                  {"id", "z"}, n, hook));
  EXPECT_EQ(early, std::vector<std::string>{"outer"});
  early.clear();
  EXPECT_TRUE(scanCanonicalObject(R"({"id":5})", {"id"}, n, hook));
  EXPECT_TRUE(early.empty());
}

// The scanner looks at strings in blocks of 64 bytes; a byte that decides
// the answer must count wherever it falls, in a string that is short, long,
// at the text's end or followed by further members.
TEST(CanonicalScan, EveryPlaceInLongStringsCounts) {
  // The allowed characters $ ' = ? each differ in one bit from a refused & < or >, so an imprecise
  // block comparison would show up. The lone C3 is refused because neither a 'y' nor the closing
  // quote can continue it.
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
      // The bound is inclusive so that the piece also stands right before the closing quote. With
      // len 63 and at 63, a two-byte piece fills offsets 63 and 64 of the value and so straddles a
      // 64-byte boundary.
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
            // The second slot is filled exactly when the "z" member was appended, which shows that
            // the scan resumed correctly after the long string.
            EXPECT_EQ(m[1].has_value(), *after != '\0');
          }
          expectCopyIsExact(t);
        }
      }
    }
  }
}

TEST(CanonicalScan, DamagedTextsNeverCopyWrongly) {
  // Encoding the decoded text puts the base in the writer's form, with the escape turned into raw
  // bytes. The assertion below matters: from a refused base, nearly all damaged texts would be
  // refused too and the rounds would check little.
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
    // One to three edits a round, far fewer than the base has bytes, so the text never becomes
    // empty and the modulo below never divides by zero.
    for (int k = 0; k < 1 + round % 3; ++k) {
      seed = seed * 1103515245 + 12345;
      // The low bits of this generator repeat after short cycles, so they are shifted away before
      // use. The unsigned multiplication wraps by definition.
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

// The writer and the writer's-form scan share one table of plain bytes; the
// scan's fast way must agree with it on every byte at every position of a
// block, and the writer copies exactly the plain ASCII bytes.
TEST(JSONBytes, OneTableForTheWriterAndTheScan) {
  for (int b = 0; b < 256; ++b) {
    const bool plain = jsonPlainByte(static_cast<unsigned char>(b));
    for (int i = 0; i < 64; ++i) {
      char block[64];
      // The filler is a plain byte, so only the byte under test can set a bit: a special byte at
      // offset 3 must give the mask 8, a plain one 0.
      std::memset(block, 'a', sizeof block);
      block[i] = static_cast<char>(b);
      const uint64_t want = plain ? 0 : uint64_t{1} << i;
      ASSERT_EQ(specialMaskByTable(block), want) << b << " at " << i;
      ASSERT_EQ(specialMask(block), want) << b << " at " << i;
    }
    if (b < 0x80) {
      const std::string one(1, static_cast<char>(b));
      EXPECT_EQ(encodeJSON(Json(one)) == "\"" + one + "\"", plain) << b;
    }
  }
}

}  // namespace
}  // namespace kavlin
