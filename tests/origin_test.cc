/*
 * Runs validBase over two tables of URLs, one it must accept and one it must refuse. An accepted
 * URL comes back as text that the test compares exactly. A refused one comes back as an error
 * whose message tells a malformed origin from a scheme that is not allowed for the host.
 */
#include "core/origin.h"

#include <gtest/gtest.h>

namespace kavlin {
namespace {

constexpr const char* kShape = "provide a credential-free web origin";
constexpr const char* kHTTPS = "HTTPS is required except on loopback";

TEST(ValidBase, AcceptsBareOriginsAndDropsTheTrailingSlash) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://127.0.0.1:8080/", "https://127.0.0.1:8080"},
      {"https://localhost", "https://localhost"},
      {"https://agents.example.com", "https://agents.example.com"},
      {"HTTPS://localhost", "HTTPS://localhost"},
      {"https://Agents.Example.COM:443/", "https://Agents.Example.COM:443"},
      {"http://localhost:8080", "http://localhost:8080"},
      {"http://127.0.0.1", "http://127.0.0.1"},
      {"http://[::1]:9000/", "http://[::1]:9000"},
      {"http://[::1]", "http://[::1]"},
      {"http://localhost:", "http://localhost:"},
      {"HtTp://127.0.0.1:1/", "HtTp://127.0.0.1:1"},
      {"https://[2001:db8::1]:8443", "https://[2001:db8::1]:8443"},
  };
  for (const auto& [in, want] : cases) {
    auto got = validBase(in);
    // Stops here on an error result, since the next line reads the value.
    ASSERT_TRUE(got) << in << ": " << got.error().message();
    EXPECT_EQ(*got, want) << in;
  }
}

TEST(ValidBase, RefusesWithTheRightMessage) {
  const std::vector<std::pair<std::string, const char*>> cases = {
      {"", kShape},
      {"localhost:8080", kShape},
      {"agents.example.com", kShape},
      {"https://user@localhost", kShape},
      {"https://@localhost", kShape},
      {"https://user:pw@agents.example.com", kShape},
      {"https://localhost/api", kShape},
      {"https://localhost//", kShape},
      {"https://localhost?x=1", kShape},
      {"https://localhost#top", kShape},
      {"http://localhost/x", kShape},
      {"https://", kShape},
      {"https://:443", kShape},
      {"https://localhost:80a", kShape},
      {"https://local host", kShape},
      {"https://[::1", kShape},
      {"https://local\nhost", kShape},
      {"https://ex%41mple.com", kShape},
      {"://localhost", kShape},
      {"ftp://user@localhost", kShape},
      // A bare marker would turn appended request paths into a query or a
      // fragment.
      {"https://localhost?", kShape},
      {"https://localhost#", kShape},
      {"http://LOCALHOST", kHTTPS},
      {"http://127.0.0.2", kHTTPS},
      {"http://agents.example.com", kHTTPS},
      {"http://[::2]:80", kHTTPS},
      {"ftp://localhost", kHTTPS},
      {"//localhost", kHTTPS},
      {"wss://agents.example.com", kHTTPS},
  };
  for (const auto& [in, want] : cases) {
    auto got = validBase(in);
    ASSERT_FALSE(got) << in << " accepted as " << *got;
    EXPECT_EQ(got.error().message(), want) << in;
  }
}

}  // namespace
}  // namespace kavlin
