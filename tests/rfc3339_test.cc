// The private files' times: whatever is read must be written back as a text
// that reads as the same instant in the same zone.
#include "core/rfc3339.h"

#include <gtest/gtest.h>

namespace kavlin {
namespace {

TEST(RFC3339, EveryAcceptedTextRoundTripsToTheSameInstantAndZone) {
  struct Case {
    const char* in;
    const char* written;  // nullptr: refused
  };
  const Case cases[] = {
      {"2026-03-01T12:00:00Z", "2026-03-01T12:00:00Z"},
      {"1998-12-31T23:59:60Z", "1999-01-01T00:00:00Z"},
      {"2016-12-31T23:59:60.5+05:30", "2017-01-01T00:00:00.5+05:30"},
      {"2000-02-29T23:59:60-00:01", "2000-03-01T00:00:00-00:01"},
      {"9999-12-30T23:59:60Z", "9999-12-31T00:00:00Z"},
      {"9999-12-31T23:59:59.999999999Z", "9999-12-31T23:59:59.999999999Z"},
      {"9999-12-31T23:59:59.999999999-23:59",
       "9999-12-31T23:59:59.999999999-23:59"},
      {"9999-12-31T23:59:59+23:59", "9999-12-31T23:59:59+23:59"},
      {"9999-12-31T23:58:60+01:00", "9999-12-31T23:59:00+01:00"},
      {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z"},
      {"0000-01-01T00:00:00+23:59", "0000-01-01T00:00:00+23:59"},
      {"0000-01-01T00:00:00-23:59", "0000-01-01T00:00:00-23:59"},
      {"0001-01-01t00:00:00.000000000z", "0001-01-01T00:00:00Z"},
      {"2026-06-30T23:59:60.1234567891Z", "2026-07-01T00:00:00.123456789Z"},
      // The leap second ending 9999 on its own clock would be written as
      // year 10000, whatever the zone.
      {"9999-12-31T23:59:60Z", nullptr},
      {"9999-12-31T23:59:60.999999999Z", nullptr},
      {"9999-12-31T23:59:60+23:59", nullptr},
      {"9999-12-31T23:59:60-23:59", nullptr},
      {"10000-01-01T00:00:00Z", nullptr},
  };
  for (const auto& c : cases) {
    auto t = parseRFC3339(c.in);
    if (!c.written) {
      EXPECT_FALSE(t) << c.in << " read as " << formatRFC3339(*t);
      continue;
    }
    ASSERT_TRUE(t) << c.in;
    const std::string text = formatRFC3339(*t);
    EXPECT_EQ(text, c.written) << c.in;
    auto again = parseRFC3339(text);
    ASSERT_TRUE(again) << c.in << " written as " << text;
    EXPECT_EQ(*again, *t) << c.in;
    EXPECT_EQ(again->offset, t->offset) << c.in;
    EXPECT_EQ(formatRFC3339(*again), text) << c.in;
  }
}

}  // namespace
}  // namespace kavlin
