// The connections a `run-now --follow` makes, counted by a relay in front
// of the service: the post, the stream and the receipt read go over the
// connection the service keeps open, except that the Windows program never
// hands a stream's connection back (a stream left early would be drained
// in the background to keep it), so there the stream has one of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "fake_service.h"
#include "harness.h"
#include "loopback_relay.h"

namespace testing_kavlin {
namespace {

const std::string kEvents = "/api/v1/agents/a1/events";
const std::string kReceipt = "/api/v1/agents/a1/requests/r1";

// What the relay saw of each connection.
class CountingRelay {
 public:
  explicit CountingRelay(int upstreamPort)
      : relay_(
            upstreamPort,
            [this](int conn, bool down, std::string_view bytes) {
              std::lock_guard<std::mutex> l(mu_);
              Seen& s = seen_[conn];
              if (!down) {
                std::string lower(bytes);
                std::transform(lower.begin(), lower.end(), lower.begin(),
                               [](unsigned char c) { return std::tolower(c); });
                s.askedToClose |=
                    lower.find("\r\nconnection: close") != std::string::npos;
              }
              return LoopbackRelay::Then::kPass;
            },
            [this](int conn, bool byClient) {
              std::lock_guard<std::mutex> l(mu_);
              seen_[conn].droppedByService = !byClient;
            }) {}
  std::string origin() const { return relay_.origin(); }
  int connections() {
    std::lock_guard<std::mutex> l(mu_);
    return static_cast<int>(seen_.size());
  }
  // Connections the service closed on its own while they were idle (it
  // keeps one for a second): each costs the program a new one.
  int idleDrops() {
    std::lock_guard<std::mutex> l(mu_);
    return static_cast<int>(
        std::count_if(seen_.begin(), seen_.end(), [](const auto& kv) {
          return kv.second.droppedByService && !kv.second.askedToClose;
        }));
  }

 private:
  struct Seen {
    bool askedToClose = false;
    bool droppedByService = false;
  };
  std::mutex mu_;
  std::map<int, Seen> seen_;
  LoopbackRelay relay_;  // last: its threads use the members above
};

TEST(ConnectionCount, RunNowFollowWithAReceiptRead) {
  TempDir home;
  FakeService svc("127.0.0.1", Connections::kKeepAlive);
  svc.onReply("POST", "/api/v1/agents/a1/run-now",
              makeReply(202, R"({"cursor":"c7","status":"queued"})"));
  // The stream ends without the reply, so the receipt is read.
  svc.onStream("GET", kEvents, [](const Recorded&, StreamWriter& w) {
    w.write(
        "event: message\ndata: {\"event_id\":\"e1\",\"request_id\":\"r1\","
        "\"text\":\"working\",\"type\":\"progress\"}\n\n");
  });
  svc.onReply("GET", kReceipt,
              makeReply(200, R"({"request":{"reply":"done",)"
                             R"("state":"completed"}})"));
  CountingRelay relay(svc.port());
  RunResult r = runProgram({"run-now", "--agent", "a1", "--message", "hi",
                            "--request-id", "r1", "--follow"},
                           againstService(relay.origin(), home));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Run Now accepted: r1\nworking\ndone\n");
  ASSERT_EQ(svc.requestsTo(kEvents).size(), 1u);
  ASSERT_EQ(svc.requestsTo(kReceipt).size(), 1u);
  const int promised = underWine() ? 2 : 1;
  EXPECT_EQ(relay.connections() - relay.idleDrops(), promised)
      << relay.connections() << " connections, " << relay.idleDrops()
      << " dropped by the service while idle";
}

}  // namespace
}  // namespace testing_kavlin
