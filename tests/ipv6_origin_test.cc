// An origin whose host is an IPv6 literal, through the real binary: the
// transport must take the bracketed address apart itself.
#include <gtest/gtest.h>

#include "fake_service.h"
#include "harness.h"

namespace testing_kavlin {
namespace {

TEST(IPv6Origin, LoopbackLiteralIsReachedForEveryMethod) {
  TempDir home;
  FakeService svc("::1");
  ASSERT_EQ(svc.origin().rfind("http://[::1]:", 0), 0u) << svc.origin();
  svc.onReply("GET", "/api/v1/agents",
              makeReply(200, R"({"agents":[{"id":"a1","name":"One"}]})"));
  svc.onReply("POST", "/api/v1/agents/a1/run-now",
              makeReply(200, R"({"cursor":"c1","ok":true})"));
  // The origin as a user may write it, with a slash.
  RunOptions o = againstService(svc.origin() + "/", home);

  auto list = runProgram({"agents"}, o);
  EXPECT_EQ(list.exitCode, 0) << list.err;
  EXPECT_EQ(list.out, "a1\tOne\t<nil>\n");
  auto run = runProgram(
      {"run-now", "--agent", "a1", "--message", "hi", "--request-id", "R"}, o);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "Run Now accepted: R\n");

  auto reqs = svc.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].body, R"({"message":"hi","request_id":"R"})");
}

}  // namespace
}  // namespace testing_kavlin
