// A stream that goes silent is taken for a dead connection: closed, the
// receipt read, and the stream opened again from the cursor. Seen on a copy
// of the program built with a silence limit of a few seconds, and on the
// program as shipped, whose limit a service's keep-alive comments stay
// well inside.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fake_service.h"
#include "harness.h"
#include "loopback_relay.h"

namespace testing_kavlin {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

constexpr std::chrono::seconds kShortLimit(KAVLIN_TEST_SILENCE_LIMIT_SECONDS);
constexpr std::chrono::seconds kShippedLimit(KAVLIN_SILENCE_LIMIT_SECONDS);
const std::string kEvents = "/api/v1/agents/a1/events";
const std::string kReceipt = "/api/v1/agents/a1/requests/r1";

RunOptions against(const std::string& origin, const TempDir& home,
                   bool shortLimit = true) {
  RunOptions o = againstService(origin, home);
  if (shortLimit) o.binary = shortSilenceProgram();
  o.timeout = 120s;
  return o;
}

std::string event(int n, const std::string& type = "progress") {
  return "event: message\ndata: {\"event_id\":\"e" + std::to_string(n) +
         "\",\"request_id\":\"r1\",\"text\":\"step " + std::to_string(n) +
         "\",\"type\":\"" + type + "\"}\n\n";
}

const std::vector<std::string> kFollow = {"events",       "--agent", "a1",
                                          "--request-id", "r1",      "--follow",
                                          "--timeout",    "100"};

TEST(SilenceLimit, StreamWithHeadersAndThenNothingLeadsToTheReceipt) {
  TempDir home;
  FakeService svc;
  std::atomic<bool> released{false};
  svc.onStream("GET", kEvents, [&](const Recorded&, StreamWriter& w) {
    // Headers only; the connection stays open until the test ends.
    while (!released && w.sleepFor(100ms)) {
    }
  });
  svc.onReply("GET", kReceipt,
              makeReply(200, R"({"request":{"reply":"done",)"
                             R"("state":"completed"}})"));
  RunResult r = runProgram(kFollow, against(svc.origin(), home));
  released = true;
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "done\n");
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(svc.requestsTo(kEvents).size(), 1u);
  ASSERT_EQ(svc.requestsTo(kReceipt).size(), 1u);
  const auto quiet =
      svc.requestsTo(kReceipt)[0].at - svc.requestsTo(kEvents)[0].at;
  EXPECT_GE(quiet, kShortLimit - 100ms);
  EXPECT_LT(quiet, kShortLimit + 1500ms);
}

// A relay in front of the service: the first connection that passes
// `freezeAfter` towards the client stops forwarding either way from then on
// and never closes, a middlebox that forgot the connection. Every other
// connection is relayed faithfully.
class FreezingRelay {
 public:
  FreezingRelay(int upstreamPort, std::string freezeAfter)
      : freezeAfter_(std::move(freezeAfter)),
        relay_(upstreamPort, [this](int conn, bool down, std::string_view b) {
          return watch(conn, down, b);
        }) {}
  std::string origin() const { return relay_.origin(); }
  bool frozen() const { return frozen_; }

 private:
  LoopbackRelay::Then watch(int conn, bool down, std::string_view bytes) {
    if (!down || frozen_) return LoopbackRelay::Then::kPass;
    std::lock_guard<std::mutex> l(mu_);
    std::string& seen = down_[conn];
    seen.append(bytes);
    if (seen.find(freezeAfter_) == std::string::npos || frozen_.exchange(true))
      return LoopbackRelay::Then::kPass;
    return LoopbackRelay::Then::kHold;
  }

  std::string freezeAfter_;
  std::atomic<bool> frozen_{false};
  std::mutex mu_;
  std::map<int, std::string> down_;
  LoopbackRelay relay_;  // last: its threads call watch()
};

TEST(SilenceLimit, ConnectionThatStopsPassingAnythingIsResumedFromTheCursor) {
  TempDir home;
  FakeService svc;
  // The service keeps the first stream busy with events and keep-alive
  // comments; none of it gets through the frozen relay. A later stream
  // sends what follows its cursor, up to the reply. Which event was the
  // last to reach the program before the freeze is the transport's
  // business (one WinHTTP hands a chunk on only once the next chunk's size
  // has come), so the cursor is read, not assumed.
  std::atomic<int> streams{0};
  svc.onStream("GET", kEvents, [&](const Recorded& r, StreamWriter& w) {
    if (streams++ == 0) {
      EXPECT_EQ(r.query, "request_id=r1");
      w.write(event(1) + event(2));
      for (int n = 3; w.sleepFor(300ms); ++n) {
        if (!w.write(": keep-alive\n\n" + event(n))) return;
      }
      return;
    }
    int from = 1;
    if (r.query.rfind("after=e", 0) == 0)
      from = std::stoi(r.query.substr(7)) + 1;
    std::string rest;
    for (int n = from; n <= 5; ++n)
      rest += event(n, n == 5 ? "reply" : "progress");
    w.write(rest);
  });
  svc.onReply("GET", kReceipt,
              makeReply(200, R"({"request":{"state":"running"}})"));
  FreezingRelay relay(svc.port(), "\"e2\"");
  RunResult r = runProgram(kFollow, against(relay.origin(), home));
  EXPECT_TRUE(relay.frozen());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "step 1\nstep 2\nstep 3\nstep 4\nstep 5\n");
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(svc.requestsTo(kEvents).size(), 2u);
  EXPECT_EQ(svc.requestsTo(kReceipt).size(), 1u);
  // The limit, the receipt and the first pause of half a second.
  EXPECT_GE(r.elapsed, kShortLimit + 400ms);
  EXPECT_LT(r.elapsed, kShortLimit + 3s + startAllowance());
}

// The program as shipped: comments ten seconds apart, for longer than the
// limit in all, keep one connection until the reply.
TEST(SilenceLimit, KeepAliveCommentsKeepTheShippedLimitAway) {
  TempDir home;
  FakeService svc;
  const auto gap = 10s;
  static_assert(5 * 10 > KAVLIN_SILENCE_LIMIT_SECONDS);
  svc.onStream("GET", kEvents, [&](const Recorded&, StreamWriter& w) {
    w.write(event(1));
    for (int i = 0; i < 5; ++i) {
      if (!w.sleepFor(gap) || !w.write(": keep-alive\n")) return;
    }
    w.write(event(2, "reply"));
  });
  svc.onReply("GET", kReceipt,
              makeReply(200, R"({"request":{"state":"running"}})"));
  RunResult r = runProgram(kFollow, against(svc.origin(), home, false));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "step 1\nstep 2\n");
  EXPECT_EQ(svc.requestsTo(kEvents).size(), 1u);
  EXPECT_EQ(svc.requestsTo(kReceipt).size(), 0u);
  EXPECT_GE(r.elapsed, kShippedLimit);
}

}  // namespace
}  // namespace testing_kavlin
