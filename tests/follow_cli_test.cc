// `events --follow` and `run-now --follow` through the real binary: exit
// codes, what reaches each standard stream, and that the credential never
// does.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "core/json.h"
#include "fake_service.h"
#include "harness.h"

namespace testing_kavlin {
namespace {

using namespace std::chrono_literals;

const std::string kEvents = "/api/v1/agents/a1/events";
const std::string kReceipt = "/api/v1/agents/a1/requests/r1";

// One event in wire form; the blank line ends it. The arguments go into the JSON unescaped, so
// they must not contain quotes, backslashes or control characters.
std::string message(const std::string& id, const std::string& type,
                    const std::string& text) {
  return "event: message\ndata: {\"event_id\":\"" + id +
         "\",\"request_id\":\"r1\",\"text\":\"" + text + "\",\"type\":\"" +
         type + "\"}\n\n";
}

// Each test gets its own service and home directory. The service is declared last and so is
// destroyed first, which ends its open streams and joins its thread.
class FollowCli : public ::testing::Test {
 protected:
  RunResult run(const std::vector<std::string>& args, RunOptions opts = {}) {
    // Only the environment is taken from the base options; the rest is the caller's. The key is
    // added to `secrets` for every run, so no test has to remember it.
    RunOptions base = againstService(svc.origin(), home);
    opts.env.insert(base.env.begin(), base.env.end());
    opts.secrets.push_back(kTestKey);
    return runProgram(args, opts);
  }

  // Every line of `out` is one JSON object.
  static void expectJsonLines(const std::string& out) {
    // Must come before back(), which is undefined on an empty string. A failed ASSERT leaves only
    // this helper, and the calling test goes on.
    ASSERT_FALSE(out.empty());
    // std::getline would accept a last line without its newline, so that is checked apart.
    ASSERT_EQ(out.back(), '\n');
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      auto v = kavlin::decodeJSON(line);
      ASSERT_TRUE(v && v->isObject()) << line;
    }
  }

  TempDir home;
  FakeService svc;
};

const std::vector<std::string> kFollowR1 = {
    "events", "--agent", "a1", "--request-id", "r1", "--follow", "--jsonl"};

TEST_F(FollowCli, ReplyEndsWithZeroAndOnlyJsonLinesOnStdout) {
  // Atomic because the handler runs on the server's threads, and the two connections may be served
  // by different ones.
  std::atomic<int> n{0};
  svc.onStream("GET", kEvents, [&](const Recorded&, StreamWriter& w) {
    if (++n == 1) {
      w.write(message("e1", "progress", "key " + kTestKey));
      return;  // normal end: receipt, pause, reconnect
    }
    w.write(message("e2", "reply", "done"));
  });
  // The receipt has to say "running" for the program to reconnect; the "failed receipt" case below
  // shows that a failed one ends it with code 2.
  svc.onReply("GET", kReceipt,
              makeReply(200, R"({"request":{"state":"running"}})"));
  RunResult r = run(kFollowR1);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  expectJsonLines(r.out);
  // The first event carried the real key, and the output must show the placeholder in its place.
  EXPECT_NE(r.out.find("key [credential]"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"e2\""), std::string::npos);
}

TEST_F(FollowCli, FailuresExitTwoWithOneLine) {
  struct Case {
    const char* name;
    testing_kavlin::Reply receipt;
    std::string stream;  // empty: answer 401
    std::string err;
  };
  // In the "failed receipt" row the stream holds only a comment, so the verdict can come only from
  // the receipt. The last row appends the NUL as a char, because a std::string made from a plain
  // literal would stop there.
  const Case cases[] = {
      {"failed event", makeReply(200, "{}"), message("e1", "failed", "x"),
       "request failed; read its receipt\n"},
      {"failed receipt", makeReply(200, R"({"request":{"state":"failed"}})"),
       ": idle\n\n", "request failed; read its receipt\n"},
      {"401", makeReply(200, "{}"), "", "invalid_token: Unauthorized\n"},
      // A reader that stopped at the NUL would see a complete reply.
      {"NUL after the event", makeReply(200, "{}"),
       std::string("event: message\ndata: {\"event_id\":\"e1\",") +
           "\"request_id\":\"r1\",\"type\":\"reply\"}" + '\0' + "garbage\n\n",
       "invalid event stream\n"},
  };
  // One service runs all the cases: registering a route again replaces it, whether the earlier one
  // was a stream or a fixed reply.
  for (const Case& c : cases) {
    if (c.stream.empty()) {
      svc.onReply("GET", kEvents,
                  makeReply(401, R"({"error":"invalid_token"})"));
    } else {
      svc.onStream(
          "GET", kEvents,
          [s = c.stream](const Recorded&, StreamWriter& w) { w.write(s); });
    }
    svc.onReply("GET", kReceipt, c.receipt);
    RunResult r = run(kFollowR1);
    EXPECT_EQ(r.exitCode, 2) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
  }
}

TEST_F(FollowCli, TimeoutAndInterruptExitThreeWhileTheRequestGoesOn) {
  // A stream that stays open and quiet.
  svc.onStream("GET", kEvents, [](const Recorded&, StreamWriter& w) {
    // A line that starts with a colon is a comment in an event stream: it shows the stream is open
    // but carries no event.
    w.write(": open\n\n");
    // Far longer than the runs are meant to last; sleepFor() returns early once the client has
    // gone, so the handler does not hold up the teardown for 30 s.
    w.sleepFor(30s);
  });
  const std::string waiting =
      "Waiting ended; request r1 continues. Resume with events.\n";

  std::vector<std::string> args = kFollowR1;
  args.insert(args.end(), {"--timeout", "1"});
  RunResult timedOut = run(args);
  EXPECT_EQ(timedOut.exitCode, 3);
  EXPECT_EQ(timedOut.err, waiting);
  EXPECT_EQ(timedOut.out, "");
  // The lower bound shows that the program really waited its one second instead of giving up
  // early.
  EXPECT_GE(timedOut.elapsed, 1000ms);
  EXPECT_LT(timedOut.elapsed, 1800ms + startAllowance());

  // Interrupted while the stream is open.
  RunOptions interrupt;
  // The timed-out run has already left requests here. Comparing with zero would be true at once
  // and could interrupt the program before it connects.
  const size_t before = svc.requestsTo(kEvents).size();
  interrupt.interruptWhen = [&] {
    return svc.requestsTo(kEvents).size() > before;
  };
  RunResult interrupted = run(kFollowR1, interrupt);
  EXPECT_EQ(interrupted.exitCode, 3);
  EXPECT_EQ(interrupted.err, waiting);
  EXPECT_LT(interrupted.afterInterrupt, kSchedulingMargin);
  std::printf("follow ended %lld ms after SIGINT\n",
              static_cast<long long>(interrupted.afterInterrupt.count()));

  // Without a request identifier the line has nothing between the spaces.
  RunResult anyRequest =
      run({"events", "--agent", "a1", "--follow", "--timeout", "1"});
  EXPECT_EQ(anyRequest.exitCode, 3);
  EXPECT_EQ(anyRequest.err,
            "Waiting ended; request  continues. Resume with events.\n");
}

// Ctrl-C while the stream is open ends the program at once, every time:
// the transport never waits for a body step still inside the system.
TEST_F(FollowCli, InterruptDuringAnOpenStreamExitsThreeAtOnceEveryTime) {
  svc.onStream("GET", kEvents, [](const Recorded&, StreamWriter& w) {
    w.write(": open\n\n");
    w.sleepFor(30s);
  });
  std::vector<long long> ms;
  for (int i = 0; i < 20; ++i) {
    RunOptions interrupt;
    const size_t before = svc.requestsTo(kEvents).size();
    interrupt.interruptWhen = [&] {
      return svc.requestsTo(kEvents).size() > before;
    };
    RunResult r = run(kFollowR1, interrupt);
    EXPECT_EQ(r.exitCode, 3) << "run " << i << ": " << r.err;
    ms.push_back(r.afterInterrupt.count());
  }
  // Sorted for the figures below: of 20 values, ms[10] is the upper of the two middle ones and
  // back() is the slowest.
  std::sort(ms.begin(), ms.end());
  std::printf("exit after SIGINT over 20 runs: median %lld ms, max %lld ms\n",
              ms[ms.size() / 2], ms.back());
  // The median has the strict bound, so a single slow run cannot fail it, while a general delay
  // does.
  EXPECT_LT(ms[ms.size() / 2], 100);
  // One slow run on a machine busy with other work is not the program's.
  EXPECT_LT(ms.back(), kSchedulingMargin.count());
}

TEST_F(FollowCli, RunNowFollowsFromTheAnswersCursor) {
  svc.onReply("POST", "/api/v1/agents/a1/run-now",
              makeReply(202, R"({"cursor":"c7","status":"queued"})"));
  svc.onReply("GET", "/api/v1/agents/a1/snapshot",
              makeReply(200, R"({"cursor":"s1"})"));
  // The first connection finds the cursor expired; the next one gets the
  // reply.
  svc.on("GET", kEvents, [&](const Recorded&) {
    svc.onStream("GET", kEvents, [](const Recorded&, StreamWriter& w) {
      w.write(message("e1", "reply", "done"));
    });
    return makeReply(410, R"({"error":"cursor_expired"})");
  });
  svc.onReply("GET", kReceipt,
              makeReply(200, R"({"request":{"state":"running"}})"));
  RunResult r = run({"run-now", "--agent", "a1", "--message", "hi",
                     "--request-id", "r1", "--follow", "--jsonl"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  expectJsonLines(r.out);
  EXPECT_EQ(r.err,
            "Event cursor expired; snapshot recovered. Some earlier progress "
            "may be unavailable.\n");
  auto streams = svc.requestsTo(kEvents);
  // An ASSERT, because the lines below index both entries.
  ASSERT_EQ(streams.size(), 2u);
  // The first connection starts at the cursor from the POST answer (c7), the second at the
  // snapshot's (s1); both keep the request identifier.
  EXPECT_EQ(streams[0].query, "after=c7&request_id=r1");
  EXPECT_EQ(streams[1].query, "after=s1&request_id=r1");
}

}  // namespace
}  // namespace testing_kavlin
