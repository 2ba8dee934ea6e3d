// Integers and durations as the options take them.
#include "core/number_syntax.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>

namespace kavlin {
namespace {

TEST(ParseInt64, BasesUnderscoresAndRange) {
  struct Case {
    const char* in;
    std::optional<int64_t> want;
  };
  // A prefix picks the base, and a bare leading zero means octal: 010 is 8, and 08 is refused
  // because 8 is no octal digit. One underscore may stand between digits or right after the
  // prefix, as in 0x_1F, but not first, last or doubled.
  const Case cases[] = {
      {"300", 300},
      {"0x10", 16},
      {"0X1f", 31},
      {"010", 8},
      {"0o17", 15},
      {"0O17", 15},
      {"0b101", 5},
      {"0B11", 3},
      {"0", 0},
      {"-5", -5},
      {"+7", 7},
      {"1_000", 1000},
      {"0x_1F", 31},
      {"0_10", 8},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"1e3", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"08", std::nullopt},
      {"0x", std::nullopt},
      {"0b2", std::nullopt},
      {"_1", std::nullopt},
      {"1_", std::nullopt},
      {"1__0", std::nullopt},
      {"0x_", std::nullopt},
      {" 1", std::nullopt},
      {"1.0", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parseInt64(c.in);
    if (c.want) {
      // An ASSERT leaves the test at once, so the next line cannot dereference an empty optional;
      // rows after a failure here are not run.
      ASSERT_TRUE(got) << c.in;
      EXPECT_EQ(*got, *c.want) << c.in;
    } else {
      EXPECT_FALSE(got) << c.in << " parsed as " << (got ? *got : 0);
    }
  }
}

TEST(ParseDuration, UnitsFractionsAndOverflow) {
  using std::chrono::nanoseconds;
  struct Case {
    const char* in;
    std::optional<int64_t> ns;
  };
  // Terms add up: 1h1m1s is 3661 s, and the smaller units fill the last nine digits. A number
  // without a unit is refused unless it is zero. The two byte spellings before "s" are the micro
  // sign and the Greek mu. The limits are not symmetric: 9223372036854775808ns fits only with a
  // minus sign, as INT64_MIN.
  const Case cases[] = {
      {"600s", 600'000'000'000},
      {"10m", 600'000'000'000},
      {"1h30m", 5'400'000'000'000},
      {"0", 0},
      {"-0", 0},
      {"1.5s", 1'500'000'000},
      {".5s", 500'000'000},
      {"1.s", 1'000'000'000},
      {"-2ms", -2'000'000},
      {"+3us", 3'000},
      {"3\xC2\xB5s", 3'000},
      {"3\xCE\xBCs", 3'000},
      {"7ns", 7},
      {"1h1m1s1ms1us1ns", 3'661'001'001'001},
      {"2562047h47m16.854775807s", INT64_MAX},
      {"600", std::nullopt},
      {"", std::nullopt},
      {"s", std::nullopt},
      {".s", std::nullopt},
      {"1x", std::nullopt},
      {"1S", std::nullopt},
      {"1 s", std::nullopt},
      {"2562048h", std::nullopt},
      {"9223372036854775808ns", std::nullopt},
      {"-9223372036854775808ns", INT64_MIN},
  };
  for (const auto& c : cases) {
    auto got = parseDuration(c.in);
    if (c.ns) {
      ASSERT_TRUE(got) << c.in;
      EXPECT_EQ(got->count(), *c.ns) << c.in;
    } else {
      EXPECT_FALSE(got) << c.in;
    }
  }
}

}  // namespace
}  // namespace kavlin
