// The poll loop of `auth finish` in this process on a fake clock: the pacing
// after each answer that lets it poll again, without waiting for it.
#include <chrono>
#include <memory>

#include "auth_fixture.h"
#include "fake_time.h"

namespace testing_kavlin {
namespace {

using std::chrono::seconds;

Json approval() {
  return {
      {"access_token", kIssued},
      {"credential", {{"id", "cred_1"}, {"name", "CLI"}, {"kind", "device"}}}};
}

// Every retryable failure leads to one more poll one interval later, and the
// approval then completes.
TEST(AuthPolling, RetryableFailuresPollAgainOneIntervalLater) {
  Reply dropped = makeReply(200, approval().dump());
  dropped.dropAfterHeaders = true;
  Reply html = makeReply(500, "<html>oops</html>");
  html.contentType = "text/html";
  const std::vector<std::pair<const char*, Reply>> cases = {
      {"authorization_pending", errorReply(400, "authorization_pending")},
      {"408", errorReply(408, "invalid_request")},
      {"429", errorReply(429, "credential_limit")},
      {"503 with another code", errorReply(503, "invalid_request")},
      {"500 html", html},
      {"answer cut off", dropped},
  };
  for (const auto& [what, failure] : cases) {
    AuthEnv e;
    e.writeConfig();
    e.writePending(e.pendingRecord(seconds(300), seconds(-1)));
    FakeTime time;
    std::vector<kavlin::WallTime> polledAt;
    auto n = std::make_shared<int>(0);
    e.service.on("POST", kTokenPath,
                 [&, n, failure = failure](const Recorded&) {
                   polledAt.push_back(time.wallNow());
                   return (*n)++ == 0 ? failure : jsonReply(200, approval());
                 });
    Finished r = finishInProcess(e, time, seconds(20));
    EXPECT_EQ(r.exitCode, 0) << what << ": " << r.err;
    auto polls = e.service.requestsTo(kTokenPath);
    ASSERT_EQ(polls.size(), 2u) << what;
    ASSERT_EQ(polledAt.size(), 2u) << what;
    // One pause, and the second poll an interval after the first answer.
    EXPECT_EQ(time.sleeps().size(), 1u) << what;
    EXPECT_LE(polledAt[0].plusSeconds(5), polledAt[1]) << what;
    EXPECT_LT(polledAt[1], polledAt[0].plusSeconds(6)) << what;
    for (const auto& p : polls) {
      EXPECT_EQ(p.body, "{\"device_code\":\"" + kDevice + "\"}");
      EXPECT_FALSE(p.hasHeader("authorization"));
    }
    EXPECT_NE(e.config().find(kIssued), std::string::npos) << what;
    e.expectSecretsOnlyInPrivateFiles();
  }
}

}  // namespace
}  // namespace testing_kavlin
