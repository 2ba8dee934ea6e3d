// The follow over the service client against a scripted loopback service,
// printed as the follow commands print it: what it prints, when it reconnects
// and with which cursor, which errors end it, and how fast the end of its
// context stops it. Tests that do not prove the pacing skip the pauses on a
// fake clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "commands/follow_printer.h"
#include "event_blocks.h"
#include "fake_service.h"
#include "fake_time.h"
#include "harness.h"
#include "service/client.h"
#include "service/event_stream.h"
#include "service/follow_source.h"

namespace kavlin {
namespace {

using namespace std::chrono_literals;
using testing_kavlin::FakeService;
using testing_kavlin::FakeTime;
using testing_kavlin::kSchedulingMargin;
using testing_kavlin::kTestKey;
using testing_kavlin::makeReply;
using testing_kavlin::Recorded;
using testing_kavlin::Reply;
using testing_kavlin::SilentPort;
using testing_kavlin::StreamHandler;
using testing_kavlin::StreamWriter;

const std::string kAgentID = "a1";
const std::string kAgent = "/api/v1/agents/" + kAgentID;
const std::string kEvents = kAgent + "/events";
const std::string kReceipt = kAgent + "/requests/r1";
const std::string kSnapshot = kAgent + "/snapshot";
// A receipt that decides nothing, so the follower goes on to its pause and reconnects.
const std::string kRunning = R"({"request":{"state":"running"}})";

using testing_kavlin::block;
using testing_kavlin::message;

// One step of a scripted event-stream route: an error answer, or a stream.
struct Step {
  // Used only when `stream` is empty; installStep() looks at the handler first.
  Reply reply;
  StreamHandler stream;
};

Step answer(int status, const std::string& body) {
  return Step{makeReply(status, body), nullptr};
}

Step streamOf(StreamHandler h) { return Step{Reply{}, std::move(h)}; }

// The whole stream at once, then a normal end.
Step streamOf(const std::string& bytes) {
  // The bytes are captured by copy because the handler runs after this function has returned.
  return streamOf(
      [bytes](const Recorded&, StreamWriter& w) { w.write(bytes); });
}

// Serves the n-th connection to the event stream with steps[n]; the last
// step serves every later one. Each step installs its successor when it is
// reached, before it answers, so the follower cannot reconnect sooner.
void installStep(FakeService& svc,
                 const std::shared_ptr<const std::vector<Step>>& all,
                 size_t i) {
  // Holding the shared pointer by value keeps the steps alive as long as a route may need them;
  // the service is held by reference. With three steps, step 0 installs 1, step 1 installs 2, and
  // step 2 installs nothing and so stays.
  auto next = [&svc, all, i] {
    if (i + 1 < all->size()) installStep(svc, all, i + 1);
  };
  const Step& s = (*all)[i];
  if (s.stream) {
    svc.onStream("GET", kEvents,
                 [h = s.stream, next](const Recorded& r, StreamWriter& w) {
                   // Must come before the handler, which may write for a long time or drop the
                   // connection; a quick reconnect would otherwise meet this same step again.
                   next();
                   h(r, w);
                 });
  } else {
    svc.on("GET", kEvents, [reply = s.reply, next](const Recorded&) {
      next();
      return reply;
    });
  }
}

void script(FakeService& svc, std::vector<Step> steps) {
  installStep(svc, std::make_shared<const std::vector<Step>>(std::move(steps)),
              0);
}

struct Followed {
  Result<void> result = ok();
  std::string out;
  std::string err;
  // Measured on the real clock, even when the pauses are skipped.
  std::chrono::milliseconds elapsed{0};
  std::vector<std::chrono::milliseconds> pauses;  // on the fake clock
};

// Follows in real time, or with `skipPauses` on a fake clock.
Followed follow(
    const FakeService& svc, const std::string& requestID,
    const std::string& after, bool jsonl, bool skipPauses = false,
    const ContextPtr& ctx = Context::withTimeout(Context::background(), 20s)) {
  Client c = newClient(svc.origin(), kTestKey);
  StringOutput out, err;
  FakeTime fake;
  auto start = Clock::now();
  Followed r;
  {
    FollowPrinter printer(jsonl, out, err);
    ClientFollowSource source(c, kAgentID);
    r.result = followEvents(
        ctx, source,
        {requestID, after,
         skipPauses ? static_cast<Timekeeper*>(&fake) : &realTime()},
        printer);
  }
  r.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      Clock::now() - start);
  r.pauses = fake.sleeps();
  r.out = out.data;
  r.err = err.data;
  return r;
}

std::string errorText(const Followed& r) {
  return r.result ? std::string("success") : r.result.error().message();
}

// The query of each stream connection in order of arrival, which shows the cursor it started from.
// An empty cursor or request identifier is left out of the query, so a follow with neither gives
// "".
std::vector<std::string> queries(const FakeService& svc) {
  std::vector<std::string> q;
  for (const Recorded& r : svc.requestsTo(kEvents)) q.push_back(r.query);
  return q;
}

// The first connection moves the cursor to c0 and then to e1 before it drops. The second starts
// after e1, is sent e1 again, which is not printed twice, and ends at the reply e2.
TEST(Follow, PrintsNewEventsOnceAcrossADropAndEndsAtTheReply) {
  FakeService svc;
  svc.onReply("GET", kReceipt, makeReply(200, kRunning));
  script(svc, {streamOf([](const Recorded&, StreamWriter& w) {
                 w.write(": hello\n\n" + block("cursor", R"({"cursor":"c0"})"));
                 w.sleepFor(50ms);
                 w.write(message("e1", "r1", "progress", "one"));
                 // Cut inside a block: its event is never seen.
                 w.write("event: message\ndata: {\"event_id\":\"e2\",");
                 // The unfinished e2 block must be thrown away with the connection: it may neither
                 // be printed nor move the cursor, or the real e2 would be lost.
                 w.drop();
               }),
               streamOf(message("e1", "r1", "progress", "one") +
                        message("e2", "r1", "reply", "two"))});
  Followed r = follow(svc, "r1", "start", /*jsonl=*/true, /*skipPauses=*/true);
  ASSERT_TRUE(r.result) << errorText(r);
  EXPECT_EQ(r.out,
            "{\"cursor\":\"c0\",\"type\":\"cursor\"}\n"
            "{\"event_id\":\"e1\",\"request_id\":\"r1\",\"text\":\"one\","
            "\"type\":\"progress\"}\n"
            "{\"event_id\":\"e2\",\"request_id\":\"r1\",\"text\":\"two\","
            "\"type\":\"reply\"}\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(queries(svc), (std::vector<std::string>{"after=start&request_id=r1",
                                                    "after=e1&request_id=r1"}));
  // One gap between connections, one receipt read; the reply itself needs none.
  EXPECT_EQ(svc.requestsTo(kReceipt).size(), 1u);
}

TEST(Follow, PlainModePrintsTextOnlyAndOnlyThisRequestEndsIt) {
  FakeService svc;
  const std::string escaped =
      R"(oka\u002e0123456789abcdef0123456789abcdef\u002e)"
      "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
  script(
      svc,
      {streamOf(
          message("e1", "r1", "progress", "plain text") +
          block("message", R"({"event_id":"e2","text":""})") +
          block("message", R"({"event_id":"e3","text":7})") +
          message("e4", "r2", "reply", "other request") +
          block("message",
                R"({"event_id":"e5","request_id":1,"type":"failed"})") +
          block("message", R"({"event_id":"e6","type":"reply"})") +
          message("e7", "r1", "progress", "key " + kTestKey) +
          block("message", R"({"event_id":"e8","text":")" + escaped + R"("})") +
          // The credential split over two data lines.
          "event: message\ndata: {\"event_id\":\"e9\",\"text\":\"" +
          kTestKey.substr(0, 40) + "\ndata: " + kTestKey.substr(40) +
          "\"}\n\n" + message("e10", "r1", "reply", "done"))});
  Followed r = follow(svc, "r1", "", /*jsonl=*/false);
  ASSERT_TRUE(r.result) << errorText(r);
  EXPECT_EQ(r.out,
            "plain text\nother request\nkey [credential]\n[credential]\n"
            "[credential]\ndone\n");
  EXPECT_EQ(queries(svc), std::vector<std::string>{"request_id=r1"});
  EXPECT_EQ(svc.requestsTo(kReceipt).size(), 0u);
}

TEST(Follow, FinalErrorsEndAtOnce) {
  struct Case {
    const char* name;
    Step stream;
    Reply snapshot;
    std::string want;
  };
  Reply noSnapshot = makeReply(500, "{}");
  const Case cases[] = {
      {"failed event", streamOf(message("e1", "r1", "failed")), noSnapshot,
       "request failed; read its receipt"},
      {"data not JSON", streamOf(block("message", "{nope")), noSnapshot,
       "invalid event stream"},
      {"data an array", streamOf(block("message", "[1]")), noSnapshot,
       "invalid event stream"},
      {"data null", streamOf(block("message", "null")), noSnapshot,
       "event stream has no cursor"},
      {"no event_id", streamOf(block("message", R"({"type":"reply"})")),
       noSnapshot, "event stream has no cursor"},
      {"empty event_id", streamOf(block("message", R"({"event_id":""})")),
       noSnapshot, "event stream has no cursor"},
      {"event_id a number", streamOf(block("message", R"({"event_id":3})")),
       noSnapshot, "event stream has no cursor"},
      {"401", answer(401, R"({"error":"invalid_token","message":"x"})"),
       noSnapshot, "invalid_token: Unauthorized"},
      {"404", answer(404, R"({"error":"unknown_agent"})"), noSnapshot,
       "unknown_agent: Not Found"},
      {"302", answer(302, ""), noSnapshot, "http_302: Found"},
      {"snapshot refused", answer(410, R"({"error":"cursor_expired"})"),
       makeReply(403, R"({"error":"insufficient_scope"})"),
       "insufficient_scope: Forbidden"},
  };
  for (const Case& c : cases) {
    FakeService svc;
    svc.onReply("GET", kSnapshot, c.snapshot);
    svc.onReply("GET", kReceipt, makeReply(200, kRunning));
    script(svc, {c.stream});
    Followed r = follow(svc, "r1", "", /*jsonl=*/true);
    EXPECT_EQ(errorText(r), c.want) << c.name;
    EXPECT_EQ(queries(svc).size(), 1u) << c.name;
    EXPECT_EQ(svc.requestsTo(kReceipt).size(), 0u) << c.name;
    EXPECT_LT(r.elapsed, 100ms + kSchedulingMargin) << c.name;
  }
}

TEST(Follow, ReceiptBetweenConnectionsCanEndTheFollow) {
  struct Case {
    const char* name;
    bool jsonl;
    Reply receipt;
    std::string want;
    std::string out;
  };
  const std::string done =
      R"({"request":{"reply":"all done","state":"completed"},"x":1})";
  const Case cases[] = {
      {"completed, plain", false, makeReply(200, done), "success",
       "all done\n"},
      {"completed, json lines", true, makeReply(200, done), "success",
       done + "\n"},
      {"completed without reply", false,
       makeReply(200, R"({"request":{"state":"completed"}})"), "success",
       "<nil>\n"},
      {"failed", false, makeReply(200, R"({"request":{"state":"failed"}})"),
       "request failed; read its receipt", ""},
      {"404", false, makeReply(404, R"({"error":"not_found"})"),
       "not_found: Not Found", ""},
  };
  for (const Case& c : cases) {
    FakeService svc;
    svc.onReply("GET", kReceipt, c.receipt);
    script(svc, {streamOf(message("e1", "r2", "reply"))});
    Followed r = follow(svc, "r1", "", c.jsonl);
    EXPECT_EQ(errorText(r), c.want) << c.name;
    std::string out = r.out;
    if (c.jsonl) out.erase(0, out.find('\n') + 1);  // the r2 event
    EXPECT_EQ(out, c.out) << c.name;
    EXPECT_EQ(queries(svc).size(), 1u) << c.name;
    EXPECT_LT(r.elapsed, 100ms + kSchedulingMargin) << c.name;
  }
}

// Gaps between successive stream connections, from the service's clock.
std::vector<std::chrono::milliseconds> gaps(const FakeService& svc) {
  // Arrival times of n connections give n - 1 gaps; with none or one the result is empty.
  std::vector<std::chrono::milliseconds> g;
  auto reqs = svc.requestsTo(kEvents);
  for (size_t i = 1; i < reqs.size(); ++i) {
    g.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(
        reqs[i].at - reqs[i - 1].at));
  }
  return g;
}

TEST(Follow, TransientEndsAreRetriedAfterPausesOfHalfOneAndTwoSeconds) {
  FakeService svc;
  // Receipt failures that may pass are ignored as well.
  std::atomic<int> receipts{0};
  svc.on("GET", kReceipt, [&](const Recorded&) {
    return ++receipts == 2 ? makeReply(503, "{}") : makeReply(200, kRunning);
  });
  script(svc, {streamOf(message("e1", "r1", "progress")),  // normal end
               answer(503, "{}"), answer(429, R"({"error":"slow_down"})"),
               streamOf(message("e2", "r1", "reply"))});
  Followed r = follow(svc, "r1", "", /*jsonl=*/true);
  ASSERT_TRUE(r.result) << errorText(r);
  EXPECT_EQ(receipts.load(), 3);
  auto g = gaps(svc);
  ASSERT_EQ(g.size(), 3u);
  const std::chrono::milliseconds pauses[] = {500ms, 1000ms, 2000ms};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_GE(g[i], pauses[i]) << i;
    EXPECT_LT(g[i], pauses[i] + kSchedulingMargin) << i;
  }
  EXPECT_EQ(queries(svc).back(), "after=e1&request_id=r1");
}

TEST(Follow, ExpiredCursorRecoversFromTheSnapshot) {
  FakeService svc;
  std::atomic<int> snapshots{0};
  svc.on("GET", kSnapshot, [&](const Recorded&) {
    return ++snapshots == 1 ? makeReply(200, R"({"cursor":"s9","owner":")" +
                                                 kTestKey + "\"}")
                            : makeReply(200, R"({"state":"idle"})");
  });
  svc.onReply("GET", kReceipt, makeReply(200, kRunning));
  Step expired = answer(410, R"({"error":"cursor_expired"})");
  script(svc, {expired, expired, streamOf(message("e1", "r1", "reply"))});
  Followed r = follow(svc, "r1", "old", /*jsonl=*/true, /*skipPauses=*/true);
  ASSERT_TRUE(r.result) << errorText(r);
  EXPECT_EQ(queries(svc), (std::vector<std::string>{"after=old&request_id=r1",
                                                    "after=s9&request_id=r1",
                                                    "request_id=r1"}));
  const std::string notice =
      "Event cursor expired; snapshot recovered. Some earlier progress may "
      "be unavailable.\n";
  EXPECT_EQ(r.err, notice + notice);
  EXPECT_EQ(r.out,
            "{\"snapshot\":{\"cursor\":\"s9\",\"owner\":\"[credential]\"},"
            "\"type\":\"snapshot\"}\n"
            "{\"snapshot\":{\"state\":\"idle\"},\"type\":\"snapshot\"}\n"
            "{\"event_id\":\"e1\",\"request_id\":\"r1\",\"type\":\"reply\"}\n");

  // Plain mode: the notice alone.
  FakeService plain;
  plain.onReply("GET", kSnapshot, makeReply(200, R"({"cursor":"s1"})"));
  plain.onReply("GET", kReceipt, makeReply(200, kRunning));
  script(plain, {expired, streamOf(message("e1", "", "x", "hi") +
                                   message("e2", "r1", "reply"))});
  Followed p = follow(plain, "r1", "", /*jsonl=*/false, /*skipPauses=*/true);
  ASSERT_TRUE(p.result) << errorText(p);
  EXPECT_EQ(p.err, notice);
  EXPECT_EQ(p.out, "hi\n");
}

// A cursor that is a number, an array and data that is not JSON are passed over: nothing is
// printed and the cursor stays at e1. An object without a cursor, or null, clears it and prints an
// empty one. On the second connection c2 is replaced by "{}" before the end, so the third starts
// with no cursor.
TEST(Follow, CursorEventsMoveOrClearTheCursor) {
  FakeService svc;
  svc.onReply("GET", kReceipt, makeReply(200, kRunning));
  script(svc,
         {streamOf(message("e1", "r1", "progress") +
                   block("cursor", R"({"cursor":5})") + block("cursor", "[]") +
                   block("cursor", "nope")),
          streamOf(block("cursor", R"({"cursor":"c2","more":"x"})") +
                   block("cursor", "{}")),
          streamOf(block("cursor", "null") + message("e2", "r1", "reply"))});
  Followed r = follow(svc, "r1", "", /*jsonl=*/true, /*skipPauses=*/true);
  ASSERT_TRUE(r.result) << errorText(r);
  EXPECT_EQ(queries(svc),
            (std::vector<std::string>{"request_id=r1", "after=e1&request_id=r1",
                                      "request_id=r1"}));
  EXPECT_EQ(
      r.out,
      "{\"event_id\":\"e1\",\"request_id\":\"r1\",\"type\":\"progress\"}\n"
      "{\"cursor\":\"c2\",\"type\":\"cursor\"}\n"
      "{\"cursor\":\"\",\"type\":\"cursor\"}\n"
      "{\"cursor\":\"\",\"type\":\"cursor\"}\n"
      "{\"event_id\":\"e2\",\"request_id\":\"r1\",\"type\":\"reply\"}\n");
}

TEST(Follow, OverlongLineOrBlockEndsOnlyThatConnection) {
  FakeService svc;
  svc.onReply("GET", kReceipt, makeReply(200, kRunning));
  const std::string longest(kMaxStreamLine - 1, 'x');  // + LF fits
  // The first comment line is exactly kMaxStreamLine bytes with its LF and passes. The second is
  // one byte longer and ends the connection, so the reply e2 behind it is not reached and the next
  // connection starts after e1.
  script(
      svc,
      {streamOf(":" + longest.substr(1) + "\n" +
                message("e1", "r1", "progress", "one") + ":" + longest + "\n" +
                message("e2", "r1", "reply")),
       streamOf([](const Recorded&, StreamWriter& w) {
         w.write(message("e3", "r1", "progress", "three") + "event: message\n");
         // Each line, at kMaxStreamLine - 93 bytes with its prefix and LF, stays within the line
         // limit, so it is the data added up over the block that breaks this connection.
         const std::string piece =
             "data: " + std::string(kMaxStreamLine - 100, 'd') + "\n";
         for (size_t sent = 0; sent <= kMaxBlockData; sent += piece.size()) {
           // A failed write means the follower has already hung up, so there is no point in
           // sending the rest.
           if (!w.write(piece)) return;
         }
         w.write("\n" + message("e4", "r1", "reply"));
       }),
       streamOf(message("e5", "r1", "reply", "five"))});
  Followed r = follow(svc, "r1", "", /*jsonl=*/false, /*skipPauses=*/true);
  // The second pause is longer although the second connection delivered e3: events do not reset
  // the pauses.
  EXPECT_EQ(r.pauses, (std::vector<std::chrono::milliseconds>{500ms, 1000ms}));
  ASSERT_TRUE(r.result) << errorText(r);
  EXPECT_EQ(r.out, "one\nthree\nfive\n");
  EXPECT_EQ(queries(svc),
            (std::vector<std::string>{"request_id=r1", "after=e1&request_id=r1",
                                      "after=e3&request_id=r1"}));
  EXPECT_EQ(svc.requestsTo(kReceipt).size(), 2u);
}

// The first connection leaves exactly 4096 identifiers, which are kept, so e0 is not printed on
// the second. There e4096 makes 4097, the set is emptied before the third, and e0 is printed
// again.
TEST(Follow, SeenEventsAreForgottenBetweenCyclesOncePast4096) {
  FakeService svc;
  svc.onReply("GET", kReceipt, makeReply(200, kRunning));
  std::string first;
  for (int i = 0; i < 4096; ++i) {
    first += message("e" + std::to_string(i), "r2", "progress");
  }
  // The closing reply uses e0 once more, just after e0 was seen. A repeated identifier must
  // therefore still be able to end the follow, or this one would run into its deadline.
  script(svc, {streamOf(first),
               // 4096 kept: e0 is still known; e4096 makes 4097.
               streamOf(message("e0", "r2", "progress", "again") +
                        message("e4096", "r2", "progress", "new")),
               // Emptied: e0 is printed once more, then the reply.
               streamOf(message("e0", "r2", "progress", "again") +
                        message("e0", "r1", "reply"))});
  Followed r = follow(svc, "r1", "", /*jsonl=*/false, /*skipPauses=*/true);
  ASSERT_TRUE(r.result) << errorText(r);
  // The 4096 events of the first connection have no text, so plain mode prints nothing for them.
  EXPECT_EQ(r.out, "new\nagain\n");
}

TEST(Follow, WithoutRequestIDOnlyTheDeadlineEndsIt) {
  FakeService svc;
  script(svc, {streamOf(message("e1", "r1", "reply"))});
  auto ctx = Context::withTimeout(Context::background(), 1200ms);
  Followed r = follow(svc, "", "", /*jsonl=*/true, /*skipPauses=*/false, ctx);
  ASSERT_FALSE(r.result);
  EXPECT_EQ(r.result.error().kind(), Error::Kind::kDeadline);
  EXPECT_GE(r.elapsed, 1200ms);
  EXPECT_LT(r.elapsed, 1200ms + kSchedulingMargin);
  EXPECT_EQ(queries(svc), (std::vector<std::string>{"", "after=e1"}));
  EXPECT_TRUE(svc.requestsTo(kReceipt).empty());
  EXPECT_EQ(r.out,
            "{\"event_id\":\"e1\",\"request_id\":\"r1\",\"type\":\"reply\"}\n");
}

TEST(Follow, DeadlineCutsASlowOrSilentService) {
  // One byte a second, forever.
  FakeService slow;
  script(slow, {streamOf([](const Recorded&, StreamWriter& w) {
           const std::string text = message("e1", "r1", "progress", "x");
           for (size_t i = 0;; i = (i + 1) % text.size()) {
             if (!w.write(text.substr(i, 1)) || !w.sleepFor(1000ms)) return;
           }
         })});
  SilentPort silent;
  struct Case {
    const char* name;
    std::string origin;
  };
  for (const Case& c : {Case{"one byte a second", slow.origin()},
                        Case{"never answers", silent.origin()}}) {
    Client client = newClient(c.origin, kTestKey);
    StringOutput out, err;
    FollowPrinter printer(/*jsonl=*/true, out, err);
    auto ctx = Context::withTimeout(Context::background(), 1500ms);
    auto start = Clock::now();
    ClientFollowSource source(client, kAgentID);
    Result<void> got = followEvents(ctx, source, {"r1", ""}, printer);
    auto took = Clock::now() - start;
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().kind(), Error::Kind::kDeadline) << c.name;
    EXPECT_LT(took, 1500ms + kSchedulingMargin) << c.name;
    EXPECT_EQ(out.data, "") << c.name;
  }
}

// A real clock that tells when a pause between connections has begun.
class WatchedPauses final : public Timekeeper {
 public:
  Clock::time_point now() const override { return realTime().now(); }
  WallTime wallNow() const override { return realTime().wallNow(); }
  bool sleepUntil(const ContextPtr& ctx, Clock::time_point until) override {
    pausing_ = true;
    return realTime().sleepUntil(ctx, until);
  }
  bool pausing() const { return pausing_; }

 private:
  std::atomic<bool> pausing_{false};
};

// Polls `ready` until it holds; false when it still does not after a bound
// far beyond any wait these tests expect.
bool waitUntil(const std::function<bool()>& ready) {
  const auto giveUp = Clock::now() + 10s;
  while (!ready()) {
    if (Clock::now() > giveUp) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

TEST(Follow, CancellationStopsAPauseAConnectAndABlockedRead) {
  FakeService pausing;
  pausing.onReply("GET", kReceipt, makeReply(200, kRunning));
  script(pausing, {streamOf("")});
  FakeService blocking;
  std::atomic<bool> partWritten{false};
  script(blocking, {streamOf([&](const Recorded&, StreamWriter& w) {
           if (w.write("event: message\ndata: {\"event_id\":"))
             partWritten = true;
           w.sleepFor(30s);
         })});
  SilentPort silent;
  WatchedPauses pauses;
  struct Case {
    const char* name;
    std::string origin;
    std::function<bool()> ready;  // true once the follower is waiting
  };
  const Case cases[] = {
      {"pause", pausing.origin(), [&] { return pauses.pausing(); }},
      {"connect", silent.origin(),
       [&] { return silent.hasWaitingConnection(); }},
      {"blocked read", blocking.origin(),
       [&] { return blocking.waitForRequests(1, 0ms) && partWritten; }},
  };
  for (const Case& c : cases) {
    Client client = newClient(c.origin, kTestKey);
    StringOutput out, err;
    FollowPrinter printer(/*jsonl=*/true, out, err);
    auto ctx = Context::withCancel(Context::background());
    std::atomic<int64_t> cancelledAt{0};
    std::atomic<bool> wasReady{false};
    std::thread canceller([&] {
      wasReady = waitUntil(c.ready);
      cancelledAt = Clock::now().time_since_epoch().count();
      ctx->cancel();
    });
    ClientFollowSource source(client, kAgentID);
    Result<void> got = followEvents(ctx, source, {"r1", "", &pauses}, printer);
    auto returned = Clock::now();
    canceller.join();
    EXPECT_TRUE(wasReady) << c.name << ": the follower never got there";
    auto latency = std::chrono::duration_cast<std::chrono::microseconds>(
        returned - Clock::time_point(Clock::duration(cancelledAt.load())));
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().kind(), Error::Kind::kCanceled) << c.name;
    EXPECT_LT(latency, 100ms + kSchedulingMargin) << c.name;
    RecordProperty(std::string("cancel_latency_us_") + c.name,
                   static_cast<int>(latency.count()));
    std::printf("cancellation during %s: returned %.3f ms after cancel\n",
                c.name, static_cast<double>(latency.count()) / 1000.0);
  }
}

}  // namespace
}  // namespace kavlin
