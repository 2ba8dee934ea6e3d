/*
 * Checks how splitRequestURL divides a URL into scheme, host, port and target, with one table of
 * accepted URLs and their exact parts and one list of texts that must give no result.
 */
#include "core/request_url.h"

#include <gtest/gtest.h>

namespace kavlin {
namespace {

TEST(SplitRequestURL, TakesApartWhatTheClientSends) {
  struct Case {
    std::string url;
    bool https;
    std::string host;
    uint16_t port;
    std::string target;
  };
  const std::vector<Case> cases = {
      {"http://[::1]:8080/v1/agents?limit=5", false, "::1", 8080,
       "/v1/agents?limit=5"},
      {"https://[2001:db8::1]/x", true, "2001:db8::1", 443, "/x"},
      {"http://[::1]", false, "::1", 80, "/"},
      {"HTTPS://Agents.Example.COM", true, "Agents.Example.COM", 443, "/"},
      {"http://127.0.0.1:9/a%2Fb", false, "127.0.0.1", 9, "/a%2Fb"},
      {"http://localhost:/p", false, "localhost", 80, "/p"},
      {"https://h:65535?q=1", true, "h", 65535, "/?q=1"},
      {"https://xn--bcher-kva.example/p", true, "xn--bcher-kva.example", 443,
       "/p"},
  };
  for (const auto& c : cases) {
    auto got = splitRequestURL(c.url);
    // Must stop the test on a refusal, because the checks below dereference the result.
    ASSERT_TRUE(got) << c.url << ": " << got.error().message();
    EXPECT_EQ(got->https, c.https) << c.url;
    EXPECT_EQ(got->host, c.host) << c.url;
    EXPECT_EQ(got->port, c.port) << c.url;
    EXPECT_EQ(got->target, c.target) << c.url;
  }
}

TEST(SplitRequestURL, RefusesWhatNoConnectionCanBeMadeFrom) {
  // Port 65536 is one past the largest accepted above; cut to sixteen bits it would pass as 0, and
  // 123456 as 57920.
  for (const std::string url :
       {"", "localhost:80/", "ftp://h/", "http://", "http://:80/",
        "http://[::1/", "http://[::1]x/", "http://[]:80/", "http://u@h/",
        "http://h:0/", "http://h:65536/", "http://h:123456/", "http://h:8a/",
        "http://h/#frag",
        // International names are refused on both systems, not converted.
        // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): ends the \xbc
        "https://b\xc3\xbc"
        "cher.example/",
        "https://xn--bcher-kva.\xc3\xa9x/", "https://b%C3%BCcher.example/",
        "https://h\x7f/", "https://a b/"}) {
    EXPECT_FALSE(splitRequestURL(url)) << url;
  }
}

}  // namespace
}  // namespace kavlin
