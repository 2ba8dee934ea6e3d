// The stand-in behind a frontend (a TLS proxy on a public name): device
// links name the public origin, requests that carry its host name are its
// own, a browser's form post from the public page counts, and event streams
// tell a buffering frontend to pass them straight through.
#include <gtest/gtest.h>

#include <regex>

#include "server_process.h"

namespace devtest {
namespace {

const std::string kPublic = "https://agents.test:8443";

std::string pageToken(const std::string& html) {
  std::smatch m;
  std::regex re("name=\"page_token\" value=\"([0-9a-f]+)\"");
  return std::regex_search(html, m, re) ? m[1].str() : "";
}

std::string port(const ServerProcess& s) {
  return s.origin().substr(s.origin().rfind(':'));
}

TEST(DevServerFrontend, DeviceLinksAndHostNamesFollowThePublicOrigin) {
  ServerProcess s({"--public-origin", kPublic + "/"});
  ASSERT_TRUE(s.started());
  Answer started = call(
      s, "POST", "/api/v1/auth/device", "",
      nlohmann::json{{"client", "kavlin-agent-cli"}, {"hostname", "h"}}.dump());
  ASSERT_EQ(started.status, 200) << started.raw;
  EXPECT_EQ(started.body["verification_uri"], kPublic + "/device");
  EXPECT_EQ(started.body.value("verification_uri_complete", "")
                .rfind(kPublic + "/device?user_code=", 0),
            0u);

  // nginx passes $host (no port) or $http_host (with it); both are ours,
  // and so are the stand-in's own names. Any other name is not.
  const std::pair<std::string, int> hosts[] = {
      {"agents.test:8443", 200},    {"agents.test", 200},
      {"127.0.0.1" + port(s), 200}, {"localhost" + port(s), 200},
      {"agents.test:9443", 421},    {"rebind.example" + port(s), 421},
      {"evil.agents.test", 421},
  };
  for (const auto& [host, status] : hosts) {
    EXPECT_EQ(
        call(s, "GET", "/api/v1/agents", s.key(), "", "", {{"Host", host}})
            .status,
        status)
        << host;
  }
}

TEST(DevServerFrontend, FormPostFromThePublicPageIsAccepted) {
  ServerProcess s({"--public-origin", kPublic});
  ASSERT_TRUE(s.started());
  Answer started = call(
      s, "POST", "/api/v1/auth/device", "",
      nlohmann::json{{"client", "kavlin-agent-cli"}, {"hostname", "h"}}.dump());
  std::string code = started.body.value("user_code", "");
  ASSERT_FALSE(code.empty()) << started.raw;
  httplib::Headers viaFrontend = {{"Host", "agents.test"}};
  Answer page =
      call(s, "GET", "/device?user_code=" + code, "", "", "", viaFrontend);
  std::string token = pageToken(page.raw);
  ASSERT_FALSE(token.empty()) << page.raw;
  auto post = [&](const std::string& origin) {
    httplib::Headers h = viaFrontend;
    h.emplace("Origin", origin);
    h.emplace("Sec-Fetch-Site", "same-origin");
    return call(
               s, "POST", "/device", "",
               "user_code=" + code + "&page_token=" + token + "&decision=allow",
               "application/x-www-form-urlencoded", h)
        .status;
  };
  // The same name over plain HTTP, or another port, is another site.
  EXPECT_EQ(post("http://agents.test:8443"), 403);
  EXPECT_EQ(post("https://agents.test"), 403);
  EXPECT_EQ(post(kPublic), 200);
}

TEST(DevServerFrontend, StreamsAskFrontendsNotToBufferOrKeepThem) {
  ServerProcess s;
  ASSERT_TRUE(s.started());
  httplib::Client c = s.client();
  httplib::Headers got;
  auto r = c.Get(
      "/api/v1/agents/research-scout/events",
      {{"Authorization", "Bearer " + s.key()}, {"Accept", "text/event-stream"}},
      [&](const httplib::Response& res) {
        got = res.headers;
        return true;
      },
      [](const char*, size_t) { return false; });  // first bytes: enough
  auto header = [&](const std::string& name) {
    auto it = got.find(name);
    return it == got.end() ? std::string("(none)") : it->second;
  };
  EXPECT_EQ(header("Content-Type"), "text/event-stream");
  EXPECT_EQ(header("X-Accel-Buffering"), "no");
  EXPECT_EQ(header("Cache-Control"), "no-cache");
}

TEST(DevServerFrontend, RefusesAPublicOriginThatIsNotOne) {
  for (const char* bad : {"agents.test", "ftp://agents.test", "https://",
                          "https://agents.test/api", "https://u@agents.test",
                          "https://agents.test?x"}) {
    StartFailure f = runToFailure({"--public-origin", bad});
    EXPECT_EQ(f.exitCode, 2) << bad;
    EXPECT_NE(f.err.find("--public-origin"), std::string::npos) << f.err;
  }
}

}  // namespace
}  // namespace devtest
