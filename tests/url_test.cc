// The origin of the device login's verification link: the URL grammar as
// the link check sees it.
#include "core/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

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

}  // namespace
}  // namespace kavlin
