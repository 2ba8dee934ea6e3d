// A stream that goes silent is taken for a dead connection: closed, the
// receipt read, and the stream opened again from the cursor. Seen on a copy
// of the program built with a silence limit of a few seconds, and on the
// program as shipped, whose limit a service's keep-alive comments stay
// well inside.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_service.h"
#include "harness.h"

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

// A relay in front of the service whose first connection, once it has
// passed `freezeAfter` towards the client, stops forwarding either way and
// never closes: a middlebox that forgot the connection. Later connections
// are relayed faithfully.
class FreezingRelay {
 public:
  FreezingRelay(int upstreamPort, std::string freezeAfter)
      : upstreamPort_(upstreamPort), freezeAfter_(std::move(freezeAfter)) {
    fd_ = listenLoopback(port_);
    thread_ = std::thread([this] { acceptLoop(); });
  }
  ~FreezingRelay() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
    for (auto& t : pipes_) t.join();
  }
  std::string origin() const {
    return "http://127.0.0.1:" + std::to_string(port_);
  }
  bool frozen() const { return frozen_; }

 private:
  void acceptLoop() {
    for (int n = 0; !stop_; ++n) {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      pipes_.emplace_back([this, c, n] { pipe(c, n == 0); });
    }
  }
  void pipe(int client, bool freezes) {
    int up = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(upstreamPort_));
    if (connect(up, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(client);
      close(up);
      return;
    }
    pollfd fds[2] = {{client, POLLIN, 0}, {up, POLLIN, 0}};
    char buf[65536];
    std::string down;
    while (!stop_) {
      if (freezes && frozen_) {  // holds both ends, passes nothing
        std::this_thread::sleep_for(50ms);
        continue;
      }
      if (poll(fds, 2, 100) < 0) break;
      bool done = false;
      for (int i = 0; i < 2; ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = read(fds[i].fd, buf, sizeof buf);
        if (n <= 0 || write(fds[1 - i].fd, buf, static_cast<size_t>(n)) != n) {
          done = true;
          break;
        }
        if (freezes && i == 1) {
          down.append(buf, static_cast<size_t>(n));
          if (down.find(freezeAfter_) != std::string::npos) frozen_ = true;
        }
      }
      if (done) break;
    }
    close(client);
    close(up);
  }

  int upstreamPort_;
  std::string freezeAfter_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> frozen_{false};
  std::thread thread_;
  std::vector<std::thread> pipes_;
};

TEST(SilenceLimit, ConnectionThatStopsPassingAnythingIsResumedFromTheCursor) {
  TempDir home;
  FakeService svc;
  // The service keeps the first stream busy with events and keep-alive
  // comments; none of it gets through the frozen relay.
  svc.onStream("GET", kEvents, [&](const Recorded& r, StreamWriter& w) {
    if (r.query == "request_id=r1") {
      w.write(event(1) + event(2));
      for (int n = 3; w.sleepFor(300ms); ++n) {
        if (!w.write(": keep-alive\n\n" + event(n))) return;
      }
      return;
    }
    EXPECT_EQ(r.query, "after=e2&request_id=r1");
    w.write(event(3) + event(4) + event(5, "reply"));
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
