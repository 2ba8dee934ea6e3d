// The JSON API of the stand-in over real HTTP: what it refuses and how, Run
// Now idempotency, receipts, and revocation.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "server_process.h"

namespace devtest {
namespace {

const std::string kAgents = "/api/v1/agents";
const std::string kRunNow = "/api/v1/agents/research-scout/run-now";

// Serialising through the JSON library escapes control characters, so an identifier such as "a\tb"
// arrives as valid JSON and can only be refused for its content, not for its syntax.
std::string runBody(const std::string& message, const std::string& id) {
  return nlohmann::json{{"message", message}, {"request_id", id}}.dump();
}

// Polls the receipt until the request has finished or five seconds passed.
nlohmann::json finishedReceipt(const ServerProcess& s,
                               const std::string& path) {
  // A hundred rounds with a 50 ms pause make up the five seconds; time spent in the calls
  // themselves comes on top.
  for (int i = 0; i < 100; ++i) {
    Answer a = call(s, "GET", path, s.key());
    std::string state = a.body["request"].value("state", "");
    // Only the two final states end the wait. Whatever else the receipt reports counts as still
    // running.
    if (state == "completed" || state == "failed") return a.body["request"];
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The null value marks a timeout. It holds no state, and value() throws on it, so a caller that
  // goes on to read the receipt fails instead of passing by accident.
  return {};
}

TEST(DevServerApi, BadRequestsGetAnErrorCodeAndStatus) {
  ServerProcess s({"--pace", "10ms"});
  ASSERT_TRUE(s.started());
  const std::string& k = s.key();
  // Has the full shape of a credential, a tag, 32 hex digits and 64 hex digits, so it gets past a
  // check of the format and has to be refused because nobody was issued it.
  const std::string unknownKey = std::string(KAVLIN_SCHEME_TAG) + "." +
                                 std::string(32, 'a') + "." +
                                 std::string(64, 'b');
  // Everything after the first three characters is still the valid key, which leaves the tag as
  // the sole reason for a refusal.
  const std::string otherTag =
      "zzz" + s.key().substr(3);  // right shape, wrong scheme tag
  // One row of the table: the request to send and the refusal it must meet. The name appears in
  // failure output, as the loop gives no other hint of which row broke.
  struct Case {
    const char* name;
    // An empty token stands for a request without a credential. The device login rows use it too,
    // since a program that is logging in has none yet.
    std::string method, path, token, body, type;
    int status;
    // Status and code are checked separately because one code covers several statuses:
    // invalid_request comes with 400, 405, 413 and 415 below.
    std::string code;
  };
  const std::string json = "application/json";
  // Each row should have a single thing wrong, or another check may answer first. The oversized
  // body, for example, is a valid submission followed by 70000 spaces, which JSON permits, so only
  // its length beyond 65536 bytes can be at fault. Submissions that carry a well-formed identifier
  // use "r", which the check after the loop looks up.
  const Case cases[] = {
      {"no credential", "GET", kAgents, "", "", json, 401,
       "authentication_required"},
      {"malformed credential", "GET", kAgents, "oka.123", "", json, 401,
       "invalid_token"},
      {"unknown credential", "GET", kAgents, unknownKey, "", json, 401,
       "invalid_token"},
      {"other scheme tag", "GET", kAgents, otherTag, "", json, 401,
       "invalid_token"},
      {"body not JSON", "POST", kRunNow, k, "{\"message\":", json, 400,
       "invalid_request"},
      {"body not an object", "POST", kRunNow, k, "[]", json, 400,
       "invalid_request"},
      {"no message", "POST", kRunNow, k, R"({"request_id":"r"})", json, 400,
       "invalid_request"},
      {"message not text", "POST", kRunNow, k,
       R"({"message":5,"request_id":"r"})", json, 400, "invalid_request"},
      {"blank message", "POST", kRunNow, k, runBody(" \t\n", "r"), json, 400,
       "invalid_request"},
      {"message over 4000 bytes", "POST", kRunNow, k,
       runBody(std::string(4001, 'x'), "r"), json, 413, "invalid_request"},
      {"no request_id", "POST", kRunNow, k, R"({"message":"hi"})", json, 400,
       "invalid_request"},
      {"control byte in request_id", "POST", kRunNow, k, runBody("hi", "a\tb"),
       json, 400, "invalid_request"},
      {"body over 64 KiB", "POST", kRunNow, k,
       runBody("hi", "r") + std::string(70000, ' '), json, 413,
       "invalid_request"},
      {"form body", "POST", kRunNow, k, "message=hi&request_id=r",
       "application/x-www-form-urlencoded", 415, "invalid_request"},
      {"unknown agent", "POST", "/api/v1/agents/nobody/run-now", k,
       runBody("hi", "r"), json, 404, "unknown_agent"},
      {"escaped slash is part of the id", "GET",
       "/api/v1/agents/research-scout%2Fx/snapshot", k, "", json, 404,
       "unknown_agent"},
      {"agent needs an upgrade", "POST", "/api/v1/agents/legacy-runner/run-now",
       k, runBody("hi", "r"), json, 426, "runtime_upgrade_required"},
      {"events of unknown agent", "GET", "/api/v1/agents/nobody/events", k, "",
       json, 404, "unknown_agent"},
      {"after not a cursor", "GET",
       "/api/v1/agents/research-scout/events?after=yesterday", k, "", json, 400,
       "invalid_request"},
      {"limit out of range", "GET",
       "/api/v1/agents/research-scout/events?limit=0", k, "", json, 400,
       "invalid_request"},
      {"unknown request", "GET", "/api/v1/agents/research-scout/requests/none",
       k, "", json, 404, "not_found"},
      {"unknown endpoint", "GET", "/api/v1/agents/research-scout/stats", k, "",
       json, 404, "not_found"},
      {"wrong method", "DELETE", kAgents, k, "", json, 405, "invalid_request"},
      {"device start without hostname", "POST", "/api/v1/auth/device", "",
       R"({"client":"kavlin-agent-cli"})", json, 400, "invalid_request"},
      {"device token without code", "POST", "/api/v1/auth/device/token", "",
       "{}", json, 400, "invalid_request"},
      {"unknown device code", "POST", "/api/v1/auth/device/token", "",
       R"({"device_code":"00"})", json, 400, "expired_token"},
  };
  // The rows share one server process, so a request that upset it would also show in the rows
  // after it.
  for (const Case& c : cases) {
    Answer a = call(s, c.method, c.path, c.token, c.body, c.type);
    EXPECT_EQ(a.status, c.status) << c.name << ": " << a.raw;
    // The lookups below throw on anything but an object, so a body of another kind has to stop the
    // test here.
    ASSERT_TRUE(a.body.is_object()) << c.name << ": " << a.raw;
    EXPECT_EQ(a.body.value("error", ""), c.code) << c.name;
    EXPECT_TRUE(a.body["message"].is_string()) << c.name;
  }
  // Nothing above was accepted as a submission, and the stand-in lives on.
  EXPECT_EQ(
      call(s, "GET", "/api/v1/agents/research-scout/requests/r", k).status,
      404);
  Answer after = call(s, "GET", kAgents, k);
  EXPECT_EQ(after.status, 200);
  EXPECT_EQ(after.body["agents"].size(), 4u);
  // Another host name that resolves here is not this service.
  Answer rebound = call(
      s, "GET", kAgents, k, "", json,
      {{"Host", "rebind.example" + s.origin().substr(s.origin().rfind(':'))}});
  // The key and the port in this request are right and just the name is foreign, so the Host
  // header alone must cause the 421.
  EXPECT_EQ(rebound.status, 421) << rebound.raw;
  // A refused credential is told how to authenticate.
  Answer refused = call(s, "GET", kAgents, unknownKey);
  EXPECT_EQ(refused.headers.count("WWW-Authenticate"), 1u);
}

TEST(DevServerApi, MessageLimitCountsTheTrimmedText) {
  ServerProcess s({"--pace", "10ms"});
  ASSERT_TRUE(s.started());
  // The text sent is 4003 bytes long: two spaces, 4000 letters and a newline. It is accepted
  // because 4000 remain after trimming, while the table above has 4001 letters refused with 413.
  Answer a = call(s, "POST", kRunNow, s.key(),
                  runBody("  " + std::string(4000, 'x') + "\n", "edge"));
  EXPECT_EQ(a.status, 202) << a.raw;
}

TEST(DevServerApi, RunNowIsIdempotentByRequestId) {
  ServerProcess s({"--pace", "20ms"});
  ASSERT_TRUE(s.started());
  Answer first =
      call(s, "POST", kRunNow, s.key(), runBody("check the logs", "r1"));
  ASSERT_EQ(first.status, 202) << first.raw;
  EXPECT_EQ(first.body.value("request_id", ""), "r1");
  ASSERT_TRUE(first.body["cursor"].is_string());

  Answer again =
      call(s, "POST", kRunNow, s.key(), runBody("check the logs", "r1"));
  EXPECT_EQ(again.status, 202);
  // Comparing the raw bytes covers the cursor as well: a repeat must hand back the position of the
  // first acceptance, not a newer one.
  EXPECT_EQ(again.raw, first.raw) << "a repeat answers as before";

  Answer other =
      call(s, "POST", kRunNow, s.key(), runBody("something else", "r1"));
  // Reusing an identifier with a different message is an error, not a repeat; answering 202 would
  // let the caller believe the second text was going to run.
  EXPECT_EQ(other.status, 409);
  EXPECT_EQ(other.body.value("error", ""), "request_conflict");

  // The same identifier on another agent is another request.
  Answer elsewhere = call(s, "POST", "/api/v1/agents/release-captain/run-now",
                          s.key(), runBody("something else", "r1"));
  EXPECT_EQ(elsewhere.status, 202);

  // Waiting for the end here makes the next repeat hit a finished request, where the one above may
  // have met a run still in progress.
  nlohmann::json receipt =
      finishedReceipt(s, "/api/v1/agents/research-scout/requests/r1");
  EXPECT_EQ(receipt.value("state", ""), "completed") << receipt;
  // The reply quotes the message, which shows that the run used the first text and not the
  // conflicting one.
  EXPECT_NE(receipt.value("reply", "").find("check the logs"),
            std::string::npos);

  // One run only: its events show a single acceptance and a single reply,
  // and a repeat after completion still starts nothing.
  EXPECT_EQ(
      call(s, "POST", kRunNow, s.key(), runBody("check the logs", "r1")).raw,
      first.raw);
  // At a pace of 20 ms this leaves time for ten steps, enough for a run started by mistake to
  // write its events before they are counted.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  Answer page = call(
      s, "GET", "/api/v1/agents/research-scout/events?request_id=r1", s.key());
  int accepted = 0, replies = 0;
  for (const auto& e : page.body["events"]) {
    // The comparison yields a bool, which adds 1 for a match and 0 otherwise.
    accepted += e["type"] == "accepted";
    replies += e["type"] == "reply";
  }
  EXPECT_EQ(accepted, 1) << page.raw;
  EXPECT_EQ(replies, 1) << page.raw;
}

TEST(DevServerApi, AMessageAskingForFailureFails) {
  ServerProcess s({"--pace", "10ms"});
  ASSERT_TRUE(s.started());
  // The submission itself is accepted with 202; the failure is the outcome of the run and shows up
  // later in the receipt and the events.
  ASSERT_EQ(call(s, "POST", kRunNow, s.key(), runBody("please FAIL now", "f1"))
                .status,
            202);
  nlohmann::json receipt =
      finishedReceipt(s, "/api/v1/agents/research-scout/requests/f1");
  EXPECT_EQ(receipt.value("state", ""), "failed") << receipt;
  // A failed run has no reply key at all, rather than an empty text.
  EXPECT_FALSE(receipt.contains("reply"));
  Answer page = call(
      s, "GET", "/api/v1/agents/research-scout/events?request_id=f1", s.key());
  // Must stop the test on an empty list, because back() on an empty array is undefined.
  ASSERT_FALSE(page.body["events"].empty());
  EXPECT_EQ(page.body["events"].back()["type"], "failed");
}

TEST(DevServerApi, RevokedCredentialIsRefusedAfterwards) {
  ServerProcess s;
  ASSERT_TRUE(s.started());
  Answer me = call(s, "GET", "/api/v1/auth/me", s.key());
  ASSERT_EQ(me.status, 200) << me.raw;
  EXPECT_EQ(me.body["authenticated"], true);
  EXPECT_EQ(me.body["credential"]["kind"], "api_key");
  // Dropping four characters removes the three-character tag and its dot, since the tag alone may
  // well appear in an answer.
  EXPECT_EQ(me.raw.find(s.key().substr(4)), std::string::npos)
      << "the answer must not carry the secret";

  // The key revokes itself: the credential that authorises this call is the one that stops
  // working.
  Answer revoked = call(s, "POST", "/api/v1/auth/revoke", s.key(), "{}");
  EXPECT_EQ(revoked.status, 200) << revoked.raw;

  // Checked on two endpoints, so that the refusal is seen to hold beyond the authentication
  // routes.
  for (const char* path : {"/api/v1/auth/me", "/api/v1/agents"}) {
    Answer a = call(s, "GET", path, s.key());
    EXPECT_EQ(a.status, 401) << path;
    EXPECT_EQ(a.body.value("error", ""), "invalid_token") << path;
  }
  // Revoking is not repeatable with the same key. The second call fails at authentication, like
  // any other use of a revoked credential.
  Answer twice = call(s, "POST", "/api/v1/auth/revoke", s.key(), "{}");
  EXPECT_EQ(twice.status, 401);
  EXPECT_EQ(twice.body.value("error", ""), "invalid_token");
}

}  // namespace
}  // namespace devtest
