// Writing a text again without building its value: for any text, the bytes
// are those of decoding it and writing a copy of the value (a copy, so the
// writer really writes rather than handing back a text already in its
// form), redaction included, and the same texts are refused.
#include "core/json_text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/json.h"
#include "core/redact.h"

namespace kavlin {
namespace {

// What the tree path prints for `text`.
std::optional<std::string> byTree(const std::string& text,
                                  const std::string& secret = "") {
  auto v = decodeJSON(text);
  if (!v) return std::nullopt;
  Json copy(*v);
  if (!secret.empty()) redactStrings(copy, secret, "[credential]");
  return encodeJSON(copy);
}

std::optional<std::string> byText(const std::string& text,
                                  const std::string& secret = "") {
  JsonText::Redaction r;
  if (!secret.empty()) r = {secret, "[credential]"};
  auto t = JsonText::read(text, r);
  if (!t) return std::nullopt;
  return t->encode();
}

TEST(JsonText, WritesWhatTheTreeWouldWrite) {
  const std::string big(70 * 1024, 'x');  // past the in-place limit
  const std::string cases[] = {
      R"({"b":1,"a":2})",
      R"( { "b" : [ 1 , 2.50 , -0 , 1E2, -0.0 ] , "a" : "x" } )",
      R"({"a":1,"a":2,"b":{"d":true,"c":null,"d":false}})",
      R"([{"z":{"y":{"x":[],"w":{}}}},"\u00e9\ud83d\ude00<>&\u2028\/\b"])",
      R"({"\u0062":1,"a":2,"b":3})",  // a name spelled with an escape
      "{\"k\":\"a\xFF\xFE\"}",
      R"({"a":"\ud800x\udc00","b":"\ud83d\ud83d\ude00"})",
      "\"top\"",
      "12345678901234567890123",
      "-9223372036854775809",
      "null",
      "true",
      "[]",
      "{}",
      "[[[]]]",
      R"({"n":18446744073709551615,"m":-9223372036854775808,"f":1e-7})",
      // Large objects out of order, within one another and an array.
      "[{\"b\":\"" + big + "\",\"a\":{\"d\":\"" + big +
          "\",\"c\":1,\"d\":2},\"a\":{\"y\":\"" + big + "\",\"x\":0}}]",
      "{\"z\":[{\"b\":\"" + big + "\",\"a\":1}],\"y\":{\"b\":1,\"a\":2}}",
  };
  for (const std::string& c : cases) {
    auto want = byTree(c);
    ASSERT_TRUE(want) << c.substr(0, 80);
    auto got = byText(c);
    ASSERT_TRUE(got) << c.substr(0, 80);
    EXPECT_TRUE(*got == *want)
        << c.substr(0, 80) << "\n got " << *got << "\nwant " << *want;
  }
}

TEST(JsonText, RefusesWhatTheReaderRefuses) {
  const std::string cases[] = {
      "",
      "{",
      "{\"a\"}",
      "{\"a\":}",
      "[1,]",
      "01",
      "1.",
      "-",
      "1e400",
      "\"\\x\"",
      "\xEF\xBB\xBF{}",  // a byte-order mark is no part of a JSON text
      "\"a\nb\"",
      "[1] [2]",
      "{\"a\":1,}",
      std::string("[\0]", 3),
      std::string(10001, '['),
  };
  for (const std::string& c : cases) {
    EXPECT_FALSE(decodeJSON(c)) << c.substr(0, 20);
    EXPECT_FALSE(JsonText::read(c)) << c.substr(0, 20);
  }
  // The deepest accepted.
  std::string deep = std::string(10000, '[') + std::string(10000, ']');
  EXPECT_TRUE(JsonText::read(deep));
}

TEST(JsonText, RedactsDecodedStringsAndNames) {
  const std::string secret = "oka.s3cret";
  const std::string big(70 * 1024, 'y');
  const std::string cases[] = {
      // Spelled with escapes, in a value and in names; renamed members
      // that collide keep the later by the old order.
      R"({"v":"x\u006fka.s3cretx","\u006fka.s3cret":1,"[credential]":2})",
      R"({"a\u006fka.s3cret":1,"a[credential]":2,"b":3})",
      R"({"o":{"\u006fka.s3cret":1,"a":2}})",
      // Across escapes and across a long part.
      "{\"t\":\"" + big + "\\u006f" + "ka.s3cret" + big + "\"}",
      R"({"t":"\u00e9oka.s3cret\u00e9"})",
  };
  for (const std::string& c : cases) {
    auto want = byTree(c, secret);
    ASSERT_TRUE(want) << c.substr(0, 80);
    auto got = byText(c, secret);
    ASSERT_TRUE(got) << c.substr(0, 80);
    EXPECT_TRUE(*got == *want)
        << c.substr(0, 80) << "\n got " << got->substr(0, 200) << "\nwant "
        << want->substr(0, 200);
    EXPECT_EQ(got->find(secret), std::string::npos);
  }
}

TEST(JsonText, TopLevelStrings) {
  auto t = JsonText::read(
      R"({"type" : "reply", "event_id":"e\u0031", "n":1, "event_id":"e2",)"
      R"( "text":{"a":1}})",
      {"e2", "[credential]"});
  ASSERT_TRUE(t);
  std::optional<std::string> v[4];
  t->strings({"event_id", "missing", "text", "type"}, v);
  EXPECT_EQ(v[0], "[credential]");  // the later one, redacted
  EXPECT_FALSE(v[1]);
  EXPECT_FALSE(v[2]);  // not a string
  EXPECT_EQ(v[3], "reply");
  EXPECT_EQ(t->kind(), Json::Kind::kObject);
}

// Random values in random forms: key order, repeats, white space, escapes
// and numbers, with objects large enough to take either way of ordering.
class Shapes {
 public:
  explicit Shapes(unsigned seed) : rng_(seed) {}
  std::string value(int depth) {
    switch (depth > 4 ? rng_() % 4 : rng_() % 7) {
      case 0:
        return string();
      case 1:
        return number();
      case 2:
        return pick({"true", "false", "null"});
      case 3:
        return rng_() % 50 == 0 ? "\"" + std::string(40000, 'q') + "\""
                                : string();
      case 4: {
        std::string s = "[" + space();
        int n = static_cast<int>(rng_() % 5);
        for (int i = 0; i < n; ++i) {
          if (i) s += "," + space();
          s += value(depth + 1) + space();
        }
        return s + "]";
      }
      default: {
        std::string s = "{" + space();
        int n = static_cast<int>(rng_() % 6);
        for (int i = 0; i < n; ++i) {
          if (i) s += "," + space();
          s += pick({"\"a\"", "\"b\"", "\"\\u0061\"", "\"c\\n\"", "\"\"",
                     "\"\xC3\xA9\"", "\"ab\""}) +
               space() + ":" + space() + value(depth + 1);
        }
        return s + space() + "}";
      }
    }
  }

 private:
  std::string pick(std::initializer_list<const char*> xs) {
    return xs.begin()[rng_() % xs.size()];
  }
  std::string space() { return pick({"", "", "", " ", "\n\t "}); }
  std::string string() {
    return pick({"\"\"", "\"x\"", "\"<&>\"", "\"\\u2028\\ud83d\\ude00\"",
                 "\"a\\\"b\\\\\"", "\"\xFF\"", "\"\\u0000\""});
  }
  std::string number() {
    return pick({"0", "-0", "1.50", "1e21", "1E-7", "123456789012345678901",
                 "-12", "0.000001"});
  }
  std::mt19937 rng_;
};

TEST(JsonText, AgreesWithTheTreeOnRandomShapes) {
  Shapes shapes(11);
  for (int i = 0; i < 400; ++i) {
    std::string text = shapes.value(0);
    auto want = byTree(text, "ab");
    auto got = byText(text, "ab");
    ASSERT_EQ(got.has_value(), want.has_value()) << text.substr(0, 200);
    if (want) {
      ASSERT_TRUE(*got == *want) << text.substr(0, 200);
    }
  }
}

}  // namespace
}  // namespace kavlin
