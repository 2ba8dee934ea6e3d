// The URL grammar as the device login's link check sees it, and the
// transport's loopback test. The origin rules have their own tests.
#include "core/url.h"

#include <gtest/gtest.h>

#include <optional>

#include "core/loopback.h"

namespace kavlin {
namespace {

TEST(LinkOrigin, SchemeInLowerCaseAndHostAsWritten) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases =
      {
          {"https://h.example/device?code=1#top", "https://h.example"},
          {"HTTPS://H.example:8443/x", "https://H.example:8443"},
          {"https://[::1]:9000", "https://[::1]:9000"},
          {"https://ex%C3%A9mple/%41", "https://ex%C3%A9mple"},
          // The query is not judged; the path and fragment are.
          {"https://h/?q=%zz", "https://h"},
          {"https://h/%zz", std::nullopt},
          {"https://h/#%z", std::nullopt},
          // A host escape may not spell ASCII, as in an origin.
          {"https://ex%41mple", std::nullopt},
          {"https://ex<ample", std::nullopt},
          {"https://u@h", std::nullopt},
          {"https://h:80a/", std::nullopt},
          {"https://[::1/", std::nullopt},
          {"https://h/\x7f", std::nullopt},
          {"//h/x", std::nullopt},
          {"1https://h", std::nullopt},
          {":https://h", std::nullopt},
          {"mailto:a@h", std::nullopt},
      };
  for (const auto& [link, want] : cases) {
    EXPECT_EQ(linkOrigin(link), want) << link;
  }
}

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
