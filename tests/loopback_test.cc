// Which hosts are loopback: for the origin rules and the transport's proxy
// bypass.
#include "core/loopback.h"

#include <gtest/gtest.h>

#include <utility>

namespace kavlin {
namespace {

TEST(LoopbackHost, EveryFormOfTheLoopbackAddresses) {
  const std::pair<const char*, bool> cases[] = {
      {"localhost", true},
      {"LocalHost", true},
      {"127.0.0.1", true},
      {"127.255.1.2", true},
      {"[::1]", true},
      {"::1", true},
      {"0:0:0:0:0:0:0:1", true},
      {"0::1", true},
      {"::ffff:127.0.0.1", true},
      {"[::FFFF:7f00:1]", true},
      {"localhost.example", false},
      {"128.0.0.1", false},
      {"127.0.0.01", false},
      {"127.0.0", false},
      {"127.0.0.1.", false},
      {"::", false},
      {"::2", false},
      {"1::1", false},
      {"::ffff:128.0.0.1", false},
      {"1::2::1", false},
      {"::00001", false},
      {"0:0:0:0:0:0:0:0:1", false},
      {":1", false},
      {"", false},
  };
  for (const auto& [host, want] : cases) {
    EXPECT_EQ(isLoopbackHost(host), want) << host;
  }
}

}  // namespace
}  // namespace kavlin
