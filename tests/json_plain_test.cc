// The plain-text form of decoded values.
#include <gtest/gtest.h>

#include "core/json.h"

namespace kavlin {
namespace {

// A refused text is reported with its content and yields a default Json, so the caller's
// comparison still runs instead of dereferencing an empty result.
Json decoded(const std::string& text) {
  auto v = decodeJSON(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : Json();
}

TEST(PlainText, Forms) {
  struct Case {
    const char* json;
    const char* want;
  };
  // The number rows sit on both sides of the exponent form: 123456 stays as it is while 1000000
  // becomes 1e+06, and 0.0001 stays while 0.00001 becomes 1e-05.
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

}  // namespace
}  // namespace kavlin
