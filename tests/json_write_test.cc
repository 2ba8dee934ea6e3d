// The one JSON writer: escapes, numbers, sorted compact objects.
#include <gtest/gtest.h>

#include <limits>

#include "core/json.h"

namespace kavlin {
namespace {

// A text that does not decode is recorded as a failure and yields a default Json, so the caller
// goes on without dereferencing an empty optional.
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
  // The form changes at two bounds: 1e20 is still plain and 1e21 takes an exponent, while 1e-6 is
  // plain and 1e-7 is not. An exponent carries its sign, plus included, and negative zero keeps
  // its own.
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
      {-0.0, "-0"},
      // From 2^53 up to 1e21 the shortest digits, padded with zeros, not
      // the double's exact decimal expansion.
      {9007199254740992.0, "9007199254740992"},
      {1152921504606846976.0, "1152921504606847000"},
      {7.490166630692481e+17, "749016663069248100"},
      {1.2345678901234567e+20, "123456789012345670000"},
      {-9.999999999999999e+20, "-999999999999999900000"},
      {1.0000000000000001e-6, "0.0000010000000000000002"},
      {9.999999999999997e-7, "9.999999999999997e-7"},
      {1e-100, "1e-100"},
      {-1.5e-300, "-1.5e-300"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatNumberJSON(c.in), c.want) << c.want;
    EXPECT_EQ(encodeJSON(Json(c.in)), c.want);
  }
  // Numbers from the service arrive as doubles and keep their form.
  EXPECT_EQ(encodeJSON(decoded(R"({"a":1e21,"b":1000000,"c":1E-7})")),
            R"({"a":1e+21,"b":1000000,"c":1e-7})");
  // Integers the program computes itself are written in plain decimal with
  // all their digits, past 2^53 too, where a double would be rounded.
  EXPECT_EQ(encodeJSON(Json{{"i", int64_t{9007199254740993}},
                            {"n", std::numeric_limits<int64_t>::min()},
                            {"u", std::numeric_limits<uint64_t>::max()}}),
            R"({"i":9007199254740993,"n":-9223372036854775808,)"
            R"("u":18446744073709551615})");
}

TEST(JSONWriter, ObjectsSortedCompactOneWrite) {
  Json v =
      decoded(R"({"b":[1,{"z":null,"a":true}],"a":"x","B":false,"\u00e9":1})");
  // Names sort by their bytes: B (0x42), a (0x61), b (0x62), then the decoded é (0xC3 0xA9).
  // Nested objects are sorted too, while array elements keep their places.
  EXPECT_EQ(encodeJSON(v),
            "{\"B\":false,\"a\":\"x\",\"b\":[1,{\"a\":true,\"z\":null}],"
            "\"\xC3\xA9\":1}");

  // Counts calls as well as bytes, since a line sent in two pieces would leave the same data.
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

  // A record keeps the order it is given; sorted, "a" would come first.
  EXPECT_EQ(encodeRecord({{"url", "u"}, {"token", "t"}, {"a", 1}}),
            R"({"url":"u","token":"t","a":1})");
}

}  // namespace
}  // namespace kavlin
