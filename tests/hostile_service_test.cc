// Services that answer without end: an endless line, endless headers and a
// body past the answer limit. Each is refused or cut, with the program's
// peak memory (as the kernel counted it) under a ceiling.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "fake_service.h"
#include "harness.h"

namespace testing_kavlin {
namespace {

using namespace std::chrono_literals;

// The program run under time(1), which reports the peak resident memory of
// its child: a child forked from this test process would count the test's
// own pages (the 17 MiB body it serves) until it executes the program.
RunResult runMeasured(const std::vector<std::string>& args, RunOptions o,
                      const TempDir& home, long& peakMiB) {
  const std::string report = home.file("peak");
  o.wrapper = {"/usr/bin/time", "-f", "%M", "-o", report};
  RunResult r = runProgram(args, o);
  // The last line holds the figure (a failed command's status comes
  // before it).
  std::string text = readFileOr(report, "0");
  while (!text.empty() && text.back() == '\n') text.pop_back();
  peakMiB = std::atol(text.substr(text.rfind('\n') + 1).c_str()) / 1024;
  return r;
}

// `events --follow` for `seconds` on a request that stays running, with the
// program's peak memory.
RunResult followMeasured(FakeService& svc, const TempDir& home, long& peakMiB,
                         int seconds = 3) {
  svc.onReply("GET", "/api/v1/agents/a1/requests/r1",
              makeReply(200, R"({"request":{"state":"running"}})"));
  return runMeasured({"events", "--agent", "a1", "--request-id", "r1",
                      "--follow", "--timeout", std::to_string(seconds)},
                     againstService(svc.origin(), home), home, peakMiB);
}

// The peak is under `ceilingMiB` (the native program's) where it is the
// program's own: a sanitizer's shadow memory and quarantine are not.
void expectPeakUnder(long peakMiB, long ceilingMiB) {
#ifdef KAVLIN_SANITIZED
  (void)peakMiB;
  (void)ceilingMiB;
#else
  EXPECT_GT(peakMiB, 0);
  EXPECT_LT(peakMiB, ceilingMiB + memoryAllowanceMiB());
#endif
}

// A loopback listener that answers every request with a status line and
// then header lines without end, until the client goes away.
class EndlessHeaders {
 public:
  EndlessHeaders() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
        listen(fd_, 8) != 0) {
      ADD_FAILURE() << "cannot listen on loopback";
    }
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~EndlessHeaders() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  std::string origin() const {
    return "http://127.0.0.1:" + std::to_string(port_);
  }
  long long sent() const { return sent_; }

 private:
  void serve() {
    while (!stop_) {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      char buf[4096];
      (void)!read(c, buf, sizeof buf);
      std::string head =
          "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
      const std::string line = "X-Padding: " + std::string(1000, 'a') + "\r\n";
      bool ok = write(c, head.data(), head.size()) > 0;
      // Stops at 1 GiB in case a client took it all.
      while (ok && !stop_ && sent_ < (1LL << 30)) {
        ok = send(c, line.data(), line.size(), MSG_NOSIGNAL) ==
             static_cast<ssize_t>(line.size());
        if (ok) sent_ += static_cast<long long>(line.size());
      }
      close(c);
    }
  }
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<long long> sent_{0};
  std::thread thread_;
};

TEST(HostileService, EndlessHeadersAreRefusedAtOnce) {
  TempDir home;
  EndlessHeaders svc;
  long peak = 0;
  RunResult r =
      runMeasured({"agents"}, againstService(svc.origin(), home), home, peak);
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "web service unreachable; keep the request identifier and retry "
            "reading\n");
  EXPECT_LT(r.elapsed, 5s + startAllowance());
  expectPeakUnder(peak, 24);
  EXPECT_LT(svc.sent(), 64LL << 20);
  RecordProperty("peak_mib", std::to_string(peak));
}

TEST(HostileService, BodyPastTheLimitIsRefusedWithinBoundedMemory) {
  // 17 MiB of a valid object, announced with its length or sent in chunks.
  const std::string body =
      R"({"agents":[],"padding":")" + std::string(17u << 20, 'a') + "\"}";
  for (bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "with Content-Length");
    TempDir home;
    FakeService svc;
    if (chunked) {
      svc.onStream(
          "GET", "/api/v1/agents",
          [&](const Recorded&, StreamWriter& w) {
            for (size_t at = 0; at < body.size(); at += 1 << 20) {
              if (!w.write(std::string_view(body).substr(at, 1 << 20))) return;
            }
          },
          200, "application/json");
    } else {
      svc.onReply("GET", "/api/v1/agents", makeReply(200, body));
    }
    long peak = 0;
    RunResult r =
        runMeasured({"agents"}, againstService(svc.origin(), home), home, peak);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "invalid web response\n");
    // The answer is read up to its limit (16 MiB and a byte) and no further.
    expectPeakUnder(peak, 56);
    RecordProperty(chunked ? "peak_mib_chunked" : "peak_mib_length",
                   std::to_string(peak));
  }
}

TEST(HostileService, EndlessLineIsCutAndTheStreamReopened) {
  TempDir home;
  FakeService svc;
  std::atomic<int> connections{0};
  std::atomic<long long> longest{0};
  svc.onStream("GET", "/api/v1/agents/a1/events",
               [&](const Recorded&, StreamWriter& w) {
                 ++connections;
                 const std::string chunk(64 * 1024, 'a');
                 long long sent = 0;
                 if (!w.write("event: message\ndata: ")) return;
                 while (sent < (1LL << 30) && w.write(chunk)) {
                   sent += static_cast<long long>(chunk.size());
                 }
                 if (sent > longest) longest = sent;
               });
  long peak = 0;
  RunResult r = followMeasured(svc, home, peak);
  EXPECT_EQ(r.exitCode, 3) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Waiting ended; request r1 continues. Resume with events.\n");
  EXPECT_GE(connections.load(), 2);
  // The line is dropped at its limit (256 KiB); what a connection carried
  // beyond that is only what the socket buffers took.
  EXPECT_LT(longest.load(), 32LL << 20);
  expectPeakUnder(peak, 24);
  RecordProperty("peak_mib", std::to_string(peak));
}

// One connection that never repeats an event identifier: the seen set keeps
// only the newest identifiers, so memory stays flat however long it runs.
TEST(HostileService, FloodOfDistinctIdentifiersStaysWithinBoundedMemory) {
  TempDir home;
  FakeService svc;
  std::atomic<long long> sent{0};
  svc.onStream(
      "GET", "/api/v1/agents/a1/events", [&](const Recorded&, StreamWriter& w) {
        // Identifiers of 100 bytes: a set that kept them all would
        // pass 100 MiB within a second of this flood.
        const std::string pad(88, 'x');
        std::string chunk;
        for (long long n = 0;; n += 1000) {
          chunk.clear();
          for (long long i = n; i < n + 1000; ++i) {
            char id[24];
            std::snprintf(id, sizeof id, "%012lld", i);
            chunk += "event: message\ndata: {\"event_id\":\"" + pad + id +
                     "\",\"request_id\":\"r1\",\"type\":"
                     "\"progress\"}\n\n";
          }
          if (!w.write(chunk)) return;
          sent += 1000;
        }
      });
  long peak = 0;
  // The Windows program under Wine reads the flood at a quarter to half the
  // native rate; it is given the longer follow that reaches the same count.
  RunResult r = followMeasured(svc, home, peak, underWine() ? 16 : 3);
  EXPECT_EQ(r.exitCode, 3) << r.err;
  EXPECT_EQ(r.out, "");
#ifndef KAVLIN_SANITIZED
  // Well past the set's 16,384 identifiers and 16 MiB of their bytes (a
  // sanitized program reads too slowly to get there, and its memory is not
  // measured).
  EXPECT_GT(sent.load(), 400000);
#endif
  expectPeakUnder(peak, 64);
  RecordProperty("peak_mib", std::to_string(peak));
  RecordProperty("events", std::to_string(sent.load()));
}

}  // namespace
}  // namespace testing_kavlin
