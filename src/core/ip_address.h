// IP address literals as the program reads them in hosts, proxy settings
// and proxy exceptions.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kavlin {

using IPv4 = std::array<uint8_t, 4>;
using IPv6 = std::array<uint8_t, 16>;

// Dotted decimal, four parts of 0-255 without leading zeros.
std::optional<IPv4> parseIPv4(std::string_view s);

// Eight groups of one to four hexadecimal digits, one "::" standing for a
// run of zero groups, the last two groups optionally written as IPv4. No
// brackets, no zone.
std::optional<IPv6> parseIPv6(std::string_view s);

}  // namespace kavlin
