// Start-up, stop and restart of the stand-in as a process: its options and
// files, clean stops on signals, and state kept across restarts.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "server_process.h"

namespace devtest {
namespace {

using namespace std::chrono_literals;

// Builds a key in the accepted shape from one character: the tag, 32 copies of fill and 64 copies,
// joined by dots. Different fills give different well-formed keys.
std::string makeKey(char fill) {
  return std::string(KAVLIN_SCHEME_TAG) + "." + std::string(32, fill) + "." +
         std::string(64, fill);
}

// Three processes in turn use one state file: the first fills it, the second reads it and revokes
// the key, the third confirms the revocation. The first key is used throughout.
TEST(DevServerLifecycle, StateFileKeepsCredentialsRequestsAndCursors) {
  TempDir dir;
  const std::string state = dir.file("state.json");
  std::string key, cursor;
  {
    ServerProcess first({"--pace", "10ms", "--state", state});
    ASSERT_TRUE(first.started());
    key = first.key();
    // 202 says only that the request was accepted, so its completion is polled for below.
    Answer run = call(first, "POST", "/api/v1/agents/research-scout/run-now",
                      key, R"({"message":"keep me","request_id":"k1"})");
    ASSERT_EQ(run.status, 202);
    // The request runs to its end before the stand-in stops.
    std::string ran;
    // ran starts empty, so at least one poll is made. When the 30 seconds run out the loop just
    // ends, and the assertion below reports the last state seen.
    for (auto giveUp = std::chrono::steady_clock::now() + 30s;
         ran != "completed" && std::chrono::steady_clock::now() < giveUp;
         std::this_thread::sleep_for(20ms)) {
      ran = call(first, "GET", "/api/v1/agents/research-scout/requests/k1", key)
                .body["request"]
                .value("state", "");
    }
    ASSERT_EQ(ran, "completed");
    // Taken before the stop, so that the second process is asked to accept a cursor that another
    // process issued.
    cursor = call(first, "GET", "/api/v1/agents/research-scout/snapshot", key)
                 .body.value("cursor", "");
    EXPECT_EQ(first.stop(SIGTERM), 0);
  }
  struct stat st {};
  ASSERT_EQ(stat(state.c_str(), &st), 0);
  // The mask drops the file type bits of st_mode and leaves the permissions: read and write for
  // the owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string saved = readFile(state);
  EXPECT_EQ(saved.find(key.substr(4)), std::string::npos)
      << "only digests of secrets are saved";
  // The last 64 characters are searched for separately, because a file that stored the key in
  // pieces would pass the check above.
  EXPECT_EQ(saved.find(key.substr(key.size() - 64)), std::string::npos);

  ServerProcess second({"--state", state});
  ASSERT_TRUE(second.started());
  // This start prints a new key of its own, yet the saved one must still be accepted next to it.
  EXPECT_NE(second.key(), key);
  EXPECT_EQ(call(second, "GET", "/api/v1/auth/me", key).status, 200);
  Answer receipt =
      call(second, "GET", "/api/v1/agents/research-scout/requests/k1", key);
  EXPECT_EQ(receipt.body["request"]["state"], "completed") << receipt.raw;
  EXPECT_EQ(call(second, "GET",
                 "/api/v1/agents/research-scout/events?after=" + cursor, key)
                .status,
            200);
  // A repeat across the restart is still the same request.
  EXPECT_EQ(call(second, "POST", "/api/v1/agents/research-scout/run-now", key,
                 R"({"message":"other","request_id":"k1"})")
                .body.value("error", ""),
            "request_conflict");
  // A revocation survives the next restart as well.
  EXPECT_EQ(call(second, "POST", "/api/v1/auth/revoke", key, "{}").status, 200);
  // SIGINT here and SIGTERM above: both signals must end in exit status 0.
  EXPECT_EQ(second.stop(SIGINT), 0);
  ServerProcess third({"--state", state});
  ASSERT_TRUE(third.started());
  EXPECT_EQ(call(third, "GET", "/api/v1/auth/me", key).body.value("error", ""),
            "invalid_token");
}

TEST(DevServerLifecycle, StopsCleanlyWhileAStreamIsOpen) {
  // 10 seconds is well above the 3 second limit below, so a stop that waited for this interval
  // would fail the test.
  ServerProcess s({"--keep-alive", "10s"});
  ASSERT_TRUE(s.started());
  // Get blocks while the stream is open, hence the thread. The callback returns true to go on
  // receiving, so the client does not end the stream itself.
  std::thread reader([&] {
    httplib::Client c = s.client();
    c.Get("/api/v1/agents/research-scout/events",
          {{"Authorization", "Bearer " + s.key()},
           {"Accept", "text/event-stream"}},
          [](const char*, size_t) { return true; });
  });
  // Gives the reader time to open its stream before the signal is sent.
  std::this_thread::sleep_for(300ms);
  auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(s.stop(SIGINT), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);
  // The thread uses s by reference and must be joined before both go out of scope. The checks
  // above are EXPECT, since an ASSERT would return early and destroy a joinable thread, which
  // terminates the program.
  reader.join();
}

TEST(DevServerLifecycle, KeysAndAgentsFromFiles) {
  TempDir dir;
  const std::string keys = dir.file("keys");
  const std::string agents = dir.file("agents.json");
  // The comment and the blank line must be skipped, and both keys must count: the calls below use
  // one each.
  writeFile(keys,
            "# team keys\n\n" + makeKey('1') + "\n" + makeKey('2') + "\n");
  writeFile(
      agents,
      R"({"agents":[{"id":"a 1","name":"Spaced","mission_state":"active"}]})");
  ServerProcess s({"--api-keys", keys, "--agents", agents}, false);
  ASSERT_TRUE(s.started());
  EXPECT_EQ(s.key(), "") << "no key is printed when a file gives them";
  Answer list = call(s, "GET", "/api/v1/agents", makeKey('2'));
  ASSERT_EQ(list.status, 200) << list.raw;
  // Exactly one agent: the file replaces the built-in agents instead of adding to them.
  ASSERT_EQ(list.body["agents"].size(), 1u);
  EXPECT_EQ(list.body["agents"][0]["id"], "a 1");
  EXPECT_EQ(call(s, "POST", "/api/v1/agents/a%201/run-now", makeKey('1'),
                 R"({"message":"hi","request_id":"x"})")
                .status,
            202);
  // A well-formed key that the file does not list is refused.
  EXPECT_EQ(call(s, "GET", "/api/v1/agents", makeKey('3')).status, 401);
}

TEST(DevServerLifecycle, RefusesBadStartWithoutEchoingSecrets) {
  TempDir dir;
  const std::string leaked = "oka.not-a-key-but-secret";
  writeFile(dir.file("keys"), makeKey('1') + "\n" + leaked + "\n");
  writeFile(dir.file("state"), "{\"version\":1,\"credentials\":{}}");
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  // The keys file also serves as a malformed agents file, so the check for leaked text covers two
  // readers that meet the secret.
  const Case cases[] = {
      {{"--api-keys", dir.file("keys")}, "line 2"},
      {{"--api-keys", dir.file("none")}, "cannot read"},
      {{"--state", dir.file("state")}, "not one this program wrote"},
      {{"--agents", dir.file("keys")}, "agents file"},
      {{"--retention", "soon"}, "--retention"},
      {{"--device-interval", "0"}, "--device-interval"},
      {{"--host", "0.0.0.0"}, "unknown option --host"},
  };
  for (const Case& c : cases) {
    StartFailure f = runToFailure(c.args);
    EXPECT_EQ(f.exitCode, 2) << c.args[0];
    EXPECT_NE(f.err.find(c.says), std::string::npos) << f.err;
    EXPECT_EQ(f.err.find(leaked), std::string::npos) << f.err;
  }
}

}  // namespace
}  // namespace devtest
