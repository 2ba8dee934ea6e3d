// The limit on one exchange, seen on a copy of the program built with a
// limit of a few seconds (the program as shipped waits 360): an answer that
// trickles without end is cut, and an event stream that never ends is cut
// and opened again.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fake_service.h"
#include "harness.h"

namespace testing_kavlin {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

constexpr std::chrono::seconds kLimit(KAVLIN_TEST_EXCHANGE_LIMIT_SECONDS);

RunOptions against(const FakeService& svc, const TempDir& home,
                   bool shortLimit = true) {
  RunOptions o = againstService(svc.origin(), home);
  if (shortLimit) o.binary = shortExchangeProgram();
  return o;
}

// One byte of white space every 100 ms after the opening brace, for ever.
void trickle(FakeService& svc) {
  svc.onStream(
      "GET", "/api/v1/agents",
      [](const Recorded&, StreamWriter& w) {
        if (!w.write("{")) return;
        while (w.write(" ") && w.sleepFor(100ms)) {
        }
      },
      200, "application/json");
}

TEST(ExchangeLimit, TricklingAnswerIsCutAtTheLimit) {
  TempDir home;
  FakeService svc;
  trickle(svc);
  RunResult r = runProgram({"agents"}, against(svc, home));
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "invalid web response\n");
  EXPECT_GE(r.elapsed, kLimit - 100ms);
  EXPECT_LT(r.elapsed, kLimit + 2s + startAllowance());
}

// The shipped program's limit is not the short one: it is still waiting on
// the same answer well past it.
TEST(ExchangeLimit, TheProgramAsBuiltWaitsLonger) {
  TempDir home;
  FakeService svc;
  trickle(svc);
  RunOptions o = against(svc, home, /*shortLimit=*/false);
  // Counted from the request's arrival, not the start, which under Wine
  // takes much of the short limit.
  std::optional<Steady::time_point> asked;
  o.interruptWhen = [&] {
    if (!asked && !svc.requestsTo("/api/v1/agents").empty()) {
      asked = Steady::now();
    }
    return asked && Steady::now() - *asked >= kLimit + 1500ms;
  };
  RunResult r = runProgram({"agents"}, o);
  EXPECT_GE(r.elapsed, kLimit + 1500ms);
  EXPECT_LT(r.afterInterrupt, 2s);
  EXPECT_NE(r.exitCode, 0);
}

TEST(ExchangeLimit, EndlessStreamIsCutAndOpenedAgain) {
  TempDir home;
  FakeService svc;
  std::mutex mu;
  std::vector<Steady::time_point> opened, ended;
  svc.onStream("GET", "/api/v1/agents/a1/events",
               [&](const Recorded&, StreamWriter& w) {
                 size_t n;
                 {
                   std::lock_guard<std::mutex> l(mu);
                   opened.push_back(Steady::now());
                   n = opened.size();
                 }
                 if (n == 1) {
                   // Comments only, never a block and never an end.
                   while (w.write(": still here\n") && w.sleepFor(200ms)) {
                   }
                   std::lock_guard<std::mutex> l(mu);
                   ended.push_back(Steady::now());
                   return;
                 }
                 w.write(
                     "event: message\ndata: {\"event_id\":\"e1\","
                     "\"request_id\":\"r1\",\"text\":\"done\","
                     "\"type\":\"reply\"}\n\n");
               });
  svc.onReply("GET", "/api/v1/agents/a1/requests/r1",
              makeReply(200, R"({"request":{"state":"running"}})"));
  RunResult r = runProgram({"events", "--agent", "a1", "--request-id", "r1",
                            "--follow", "--timeout", "60"},
                           against(svc, home));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "done\n");
  std::lock_guard<std::mutex> l(mu);
  ASSERT_EQ(opened.size(), 2u);
  ASSERT_EQ(ended.size(), 1u);
  const auto held = ended[0] - opened[0];
  EXPECT_GE(held, kLimit - 100ms);
  EXPECT_LT(held, kLimit + 2s);
  EXPECT_LT(r.elapsed, kLimit + 5s + startAllowance());
}

}  // namespace
}  // namespace testing_kavlin
