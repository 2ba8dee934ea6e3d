// IP address literals: which spellings are addresses, and the bytes they
// stand for. They decide the proxy exceptions' address ranges and which
// hosts are loopback, so a literal read too freely reaches the wrong rule.
#include "core/ip_address.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace kavlin {
namespace {

// "a.b.c.d", or "-" when refused.
std::string shown4(std::string_view s) {
  auto v = parseIPv4(s);
  if (!v) return "-";
  return std::to_string((*v)[0]) + "." + std::to_string((*v)[1]) + "." +
         std::to_string((*v)[2]) + "." + std::to_string((*v)[3]);
}

// The eight groups in full ("0:0:0:0:0:ffff:102:304"), or "-" when refused.
std::string shown6(std::string_view s) {
  auto v = parseIPv6(s);
  if (!v) return "-";
  std::string out;
  for (size_t i = 0; i < v->size(); i += 2) {
    char group[8];
    std::snprintf(group, sizeof group, "%x", ((*v)[i] << 8) | (*v)[i + 1]);
    out += (i ? ":" : "") + std::string(group);
  }
  return out;
}

TEST(IPAddress, IPv4Literals) {
  const struct {
    const char* text;
    const char* want;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"0.0.0.0", "0.0.0.0"},
      {"255.255.255.255", "255.255.255.255"},
      {"10.20.30.40", "10.20.30.40"},
      {"256.0.0.1", "-"},   // a part over 255
      {"1.2.3", "-"},       // three parts
      {"1.2.3.4.5", "-"},   // five
      {"1..3.4", "-"},      // an empty part
      {"1.2.3.", "-"},      // a trailing dot
      {".1.2.3", "-"},      // a leading dot
      {"01.2.3.4", "-"},    // a leading zero
      {"1.2.3.004", "-"},   // leading zeros
      {"1.2.3.1000", "-"},  // four digits
      {"1.2.3.4 ", "-"},    // a trailing space
      {"1.2.3.a", "-"},     // not a digit
      {"0x7f.0.0.1", "-"},  // no other bases
      {"2130706433", "-"},  // no single number
      {"", "-"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown4(c.text), c.want) << c.text;
}

TEST(IPAddress, IPv6Literals) {
  const struct {
    const char* text;
    const char* want;
  } cases[] = {
      {"::", "0:0:0:0:0:0:0:0"},
      {"::1", "0:0:0:0:0:0:0:1"},
      {"1::", "1:0:0:0:0:0:0:0"},
      {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
      {"1::8", "1:0:0:0:0:0:0:8"},
      {"1:2::7:8", "1:2:0:0:0:0:7:8"},
      {"1::3:4:5:6:7:8", "1:0:3:4:5:6:7:8"},  // "::" for one group
      {"fe80::ABCD:ef01", "fe80:0:0:0:0:0:abcd:ef01"},
      {"0001:0:0:0:0:0:0:00ff", "1:0:0:0:0:0:0:ff"},  // leading zeros
      {"::ffff:1.2.3.4", "0:0:0:0:0:ffff:102:304"},
      {"::1.2.3.4", "0:0:0:0:0:0:102:304"},
      {"1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:102:304"},
      {"1::2::3", "-"},            // two gaps
      {"1:2:3:4::5:6:7:8", "-"},   // a gap with eight groups
      {"1:2:3:4:5:6:7", "-"},      // seven groups
      {"1:2:3:4:5:6:7:8:9", "-"},  // nine
      {"1:2:3:4:5:6:7:", "-"},     // a trailing ':'
      {":1:2:3:4:5:6:7", "-"},     // a leading ':'
      {"1:::2", "-"},              // three colons
      {":::", "-"},
      {"00001::", "-"},                // five digits
      {"1:g::", "-"},                  // not hexadecimal
      {"::ffff:01.2.3.4", "-"},        // a leading zero in the IPv4 part
      {"::ffff:1.2.3", "-"},           // an IPv4 part of three
      {"::1.2.3.4:5", "-"},            // the IPv4 part not last
      {"1:2:3:4:5:6:7:1.2.3.4", "-"},  // nine groups' worth
      {"[::1]", "-"},                  // brackets belong to URLs
      {"fe80::1%eth0", "-"},           // no zone
      {"127.0.0.1", "-"},
      {"", "-"},
      {":", "-"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown6(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace kavlin
