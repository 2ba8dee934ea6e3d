// The Windows program under Wine and the Linux program, given the same
// commands against the same loopback service, must agree byte for byte:
// exit code, standard output and standard error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_service.h"
#include "harness.h"

namespace testing_kavlin {
namespace {

// Runs each command twice, once as the native binary and once as the program the harness picks by
// default, and compares the two results. One fake service with fixed replies answers both runs, so
// a difference in output comes from the programs and not from the data. Each run gets its own home
// directory, and the fixture skips the tests when there is no Windows program to compare.
const std::string kEvents = "/api/v1/agents/a1/events";

std::string message(const std::string& id, const std::string& type,
                    const std::string& text) {
  return "event: message\ndata: {\"event_id\":\"" + id +
         "\",\"request_id\":\"r1\",\"text\":\"" + text + "\",\"type\":\"" +
         type + "\"}\n\n";
}

void serveEverything(FakeService& svc) {
  // The body mixes an escaped non-ASCII name, an agent with no name or state, and a number as
  // large as 1e21, where two platforms' text and number formatting could drift apart.
  svc.onReply(
      "GET", "/api/v1/agents",
      makeReply(200, R"({"agents":[{"id":"a1","name":"Ein\u00e9",)"
                     R"("mission_state":"idle"},{"id":"a2"}],"n":1e21})"));
  svc.onReply("POST", "/api/v1/agents/a1/run-now",
              makeReply(200, R"({"cursor":"c9","ok":true})"));
  svc.onReply("POST", "/api/v1/agents/busy/run-now",
              makeReply(409, R"({"error":"request_conflict"})"));
  svc.onReply("GET", "/api/v1/agents/a1/requests/r1",
              makeReply(200, R"({"request":{"state":"running"}})"));
  // The reply echoes the API key, so the way each program prints or hides it is compared too.
  svc.onReply(
      "GET", "/api/v1/agents/gone/requests/r1",
      makeReply(404, R"({"error":"not_found","secret":")" + kTestKey + "\"}"));
  svc.onStream("GET", kEvents, [](const Recorded&, StreamWriter& w) {
    w.write(message("e1", "progress", "step \\u00fc"));
    w.write(message("e2", "reply", "done " + kTestKey));
  });
}

RunResult runWith(const std::vector<std::string>& program,
                  const std::vector<std::string>& args,
                  const std::string& origin, bool withKey) {
  // A fresh directory per run keeps files left by the first program from changing what the second
  // one does. It must outlive runProgram.
  TempDir home;
  RunOptions o = againstService(origin, home);
  o.program = program;
  if (!withKey) o.env.erase("KAVLIN_AGENT_API_KEY");
  return runProgram(args, o);
}

class WindowsMatchesLinux : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running.
    if (!underWine()) GTEST_SKIP() << "no Windows program named for this run";
  }
};

TEST_F(WindowsMatchesLinux, SameCommandsSameBytes) {
  FakeService svc;
  serveEverything(svc);
  struct Case {
    std::vector<std::string> args;
    bool withKey;
  };
  // Request ids are spelled out so that both runs send the same ones.
  const std::vector<Case> cases = {
      {{"--version"}, false},
      {{"--help"}, false},
      {{"--skill"}, false},
      {{"frobnicate"}, false},
      {{"agents", "--bogus"}, true},
      {{"agents"}, false},
      {{"agents"}, true},
      {{"agents", "--json"}, true},
      {{"run-now", "--agent", "a1", "--message", "hi", "--request-id", "R1"},
       true},
      {{"run-now", "--agent", "a1", "--message", "hi", "--request-id", "R2",
        "--jsonl"},
       true},
      {{"run-now", "--agent", "busy", "--message", "m", "--request-id", "R3"},
       true},
      {{"request", "--agent", "a1", "--request-id", "r1"}, true},
      {{"request", "--agent", "gone", "--request-id", "r1"}, true},
      {{"events", "--agent", "a1", "--request-id", "r1", "--follow", "--jsonl"},
       true},
      {{"auth", "status"}, false},
      {{"integrate", "--client", "nobody"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    RunResult native =
        runWith({KAVLIN_BINARY}, c.args, svc.origin(), c.withKey);
    RunResult windows = runWith({}, c.args, svc.origin(), c.withKey);
    EXPECT_EQ(windows.exitCode, native.exitCode);
    EXPECT_EQ(windows.out, native.out);
    EXPECT_EQ(windows.err, native.err);
  }
  // The service was reached by both, not just failed alike.
  EXPECT_EQ(svc.requestsTo("/api/v1/agents").size(), 4u);
}

TEST_F(WindowsMatchesLinux, UnreachableServiceFailsAlike) {
  for (const std::string origin : {"http://127.0.0.1:1", "https://[::1]:1"}) {
    SCOPED_TRACE(origin);
    RunResult native = runWith({KAVLIN_BINARY}, {"agents"}, origin, true);
    RunResult windows = runWith({}, {"agents"}, origin, true);
    // Pinning the native code to 2 keeps two equally wrong results from passing as agreement.
    EXPECT_EQ(native.exitCode, 2);
    EXPECT_EQ(windows.exitCode, native.exitCode);
    EXPECT_EQ(windows.out, native.out);
    EXPECT_EQ(windows.err, native.err);
  }
}

}  // namespace
}  // namespace testing_kavlin
