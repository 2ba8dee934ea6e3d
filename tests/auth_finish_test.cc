// auth finish: the start checks, the pacing of polls measured at the
// service, the answers that steer the loop, approval, and Ctrl-C.
#include <atomic>
#include <optional>
#include <regex>
#include <thread>

#include "auth_fixture.h"
#include "core/rfc3339.h"
#include "fake_time.h"

namespace testing_kavlin {
namespace {

using std::chrono::ceil;
using std::chrono::seconds;

const char* kInvalid = "invalid pending authorization or origin mismatch\n";
const char* kStillWaiting =
    "still awaiting approval; run auth finish to continue\n";

// An empty object, the default, stands for the stock credential, so this helper can't build an
// approval whose credential is really empty.
Json approval(Json credential = Json::object()) {
  if (credential.empty()) {
    credential = {{"id", "cred_1"}, {"name", "CLI"}, {"kind", "device"}};
  }
  return {{"access_token", kIssued}, {"credential", credential}};
}

TEST_F(AuthTest, StartChecksRefuseARecordWithoutChangingIt) {
  env.writeConfig();
  // The record expires in 300 seconds and its next poll is already a second overdue. If a changed
  // copy were accepted, the program would poll at once, and the check for no requests after the
  // loop would fail.
  std::string good = env.pendingRecord(seconds(300), seconds(-1));
  // Returns a changed copy and leaves the good record alone. A pattern that matches nothing gives
  // the good record back unchanged, so the patterns must follow the form in which pendingRecord
  // writes it.
  auto with = [&](const std::string& pattern, const std::string& repl) {
    return std::regex_replace(good, std::regex(pattern), repl);
  };
  // Each record breaks one rule, close to its bound where there is one. Dropping a digit gives 63
  // digits, while the non-hex case puts an "x" in the dropped digit's place to keep the length
  // right. The record expires at 300 seconds, so a next poll at 901 is 601 after the expiry, one
  // more than allowed.
  const std::vector<std::pair<const char*, std::string>> refused = {
      {"interval 4", with("\"interval\":5", "\"interval\":4")},
      {"interval 601", with("\"interval\":5", "\"interval\":601")},
      {"63-digit device code", with(kDevice, kDevice.substr(1))},
      {"non-hex device code", with(kDevice, "x" + kDevice.substr(1))},
      {"no expires_at", with(",\"expires_at\":\"[^\"]+\"", "")},
      {"zero expires_at", with("\"expires_at\":\"[^\"]+\"",
                               "\"expires_at\":\"0001-01-01T00:00:00Z\"")},
      {"expires_at 700 s ahead",
       with("\"expires_at\":\"[^\"]+\"",
            "\"expires_at\":\"" + utcIn(seconds(700)) + "\"")},
      {"next_poll_at 601 s after expiry",
       with("\"next_poll_at\":\"[^\"]+\"",
            "\"next_poll_at\":\"" + utcIn(seconds(901)) + "\"")},
      {"another origin",
       with("http://127\\.0\\.0\\.1:[0-9]+", "http://127.0.0.1:1")},
  };
  for (const auto& [what, record] : refused) {
    env.writePending(record);
    auto r = env.run({"auth", "finish"});
    EXPECT_EQ(r.exitCode, 2) << what;
    EXPECT_EQ(r.err, kInvalid) << what;
    // The record is compared byte for byte: a refusal neither deletes it nor writes it back in
    // another form.
    EXPECT_EQ(env.pending(), record) << what;
  }
  EXPECT_TRUE(env.service.requests().empty());

  // The bounds pass: interval 600 and a next poll exactly 600 s after the
  // expiry, which makes the loop sleep until the wait ends. The record
  // outlives the program's start.
  const seconds life = seconds(2) + ceil<seconds>(startAllowance());
  std::string edge = env.pendingRecord(life, life + seconds(600), 600);
  env.writePending(edge);
  auto r = env.run({"auth", "finish", "--wait", "200ms"});
  // Exit code 7 means the wait ran out with the authorization still open. A refused record would
  // have given 2.
  EXPECT_EQ(r.exitCode, 7) << r.err;
  EXPECT_EQ(r.err, kStillWaiting);
  EXPECT_EQ(env.pending(), edge);

  // An --url other than the saved origin stops at the configuration check.
  RunOptions o = env.opts();
  o.env["KAVLIN_AGENT_URL"] = "http://127.0.0.1:1";
  r = runProgram({"auth", "finish"}, o);
  EXPECT_EQ(r.err,
            "pending authorization origin does not match this "
            "configuration\n");
  EXPECT_TRUE(env.service.requests().empty());
}

TEST_F(AuthTest, UnreadablePendingFileIsReportedAndLeftAlone) {
  env.writeConfig();
  const char* kNone = "no readable pending authorization; run auth login\n";
  std::string record = env.pendingRecord(seconds(300), seconds(-1));
  // Each function lays out one bad state of the pending file. The oversized record is valid JSON,
  // as trailing spaces are allowed, so only the 16384-byte limit can refuse it. The text after the
  // NUL catches a reader that stops at the NUL and takes the part before it for a whole record.
  const std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {"absent", [] {}},
      {"a directory", [&] { ::mkdir(env.pendingPath().c_str(), 0700); }},
      {"oversized",
       [&] { env.writePending(record + std::string(16400, ' ')); }},
      {"damaged", [&] { env.writePending(record.substr(0, 40)); }},
      {"NUL after the record",
       [&] { env.writePending(record + '\0' + "{garbage"); }},
      {"interval as text",
       [&] {
         env.writePending(std::regex_replace(
             record, std::regex("\"interval\":5"), "\"interval\":\"5\""));
       }},
  };
  for (const auto& [what, lay] : cases) {
    // The case before may have left a directory here, which a plain unlink would not remove.
    std::filesystem::remove_all(env.pendingPath());
    lay();
    // Taken after the bad file is laid, over the whole home directory, so a stray temporary file
    // would show up as well as a change to the record.
    auto before = snapshot(env.home.path());
    auto r = env.run({"auth", "finish"});
    EXPECT_EQ(r.exitCode, 2) << what;
    EXPECT_EQ(r.err, kNone) << what;
    EXPECT_EQ(snapshot(env.home.path()), before) << what;
  }
  EXPECT_TRUE(env.service.requests().empty());
}

// A link in the pending file's place is not followed, even to a good
// record: neither the link nor its target changes, and nothing is polled.
TEST_F(AuthTest, PendingFileThatIsALinkIsNotFollowed) {
  env.writeConfig();
  writePrivate(env.home.file("cfg/real"),
               env.pendingRecord(seconds(300), seconds(-1)));
  // The link's target is relative to the link's own directory, so "real" names the good record
  // written just above. That record is due for a poll, so following the link would show up as a
  // request.
  ASSERT_EQ(::symlink("real", env.pendingPath().c_str()), 0);
  auto before = snapshot(env.home.path());
  auto r = env.run({"auth", "finish"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.err, "no readable pending authorization; run auth login\n");
  EXPECT_EQ(snapshot(env.home.path()), before);
  EXPECT_TRUE(env.service.requests().empty());
  // The target holds a device code where the program would never put one.
  std::filesystem::remove(env.home.file("cfg/real"));
}

TEST_F(AuthTest, ExpiredAuthorizationIsRemovedWithoutARequest) {
  env.writeConfig();
  // The expiry is the present moment, so it has passed by the time the program reads the record.
  env.writePending(env.pendingRecord(seconds(0), seconds(-5)));
  auto r = env.run({"auth", "finish"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.err, "device authorization expired; run auth login\n");
  // Unlike a record that fails the start checks, an expired one is deleted, since it can never be
  // approved any more.
  EXPECT_EQ(env.pending(), "<none>");
  EXPECT_TRUE(env.service.requests().empty());
}

TEST_F(AuthTest, FutureNextPollSleepsWithoutARequest) {
  env.writeConfig();
  std::string record = env.pendingRecord(seconds(300), seconds(30));
  env.writePending(record);
  auto r = env.run({"auth", "finish", "--wait", "400ms"});
  EXPECT_EQ(r.exitCode, 7);
  EXPECT_EQ(r.err, kStillWaiting);
  EXPECT_EQ(r.out, "");
  // The lower bound shows that the program waited its full 400 ms; the upper one, that it did not
  // sleep on to the next poll 30 seconds away.
  EXPECT_GE(r.elapsed.count(), 400);
  EXPECT_LT(r.elapsed, milliseconds(1500) + startAllowance());
  // No poll means no save, so the record keeps its exact bytes.
  EXPECT_EQ(env.pending(), record);
  EXPECT_TRUE(env.service.requests().empty());
}

TEST_F(AuthTest, SlowDownWidensTheIntervalAndSavesIt) {
  env.writeConfig();
  struct Case {
    int interval;
    const char* retryAfter;  // nullptr: none
    int expected;
  };
  // The new interval is the larger of the old one plus 5 and Retry-After, and at most 600. So 5
  // with "8" gives 10, 5 with "30" gives 30, and 598 gives 600 instead of 603. A Retry-After above
  // 600 is ignored, not cut down: 20 with "601" gives 25.
  const std::vector<Case> cases = {
      {5, nullptr, 10},    {5, "30", 30},   {5, "8", 10},
      {598, nullptr, 600}, {20, "601", 25}, {590, "600", 600},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (c.retryAfter) headers.push_back({"Retry-After", c.retryAfter});
    env.service.onReply("POST", kTokenPath,
                        errorReply(400, "slow_down", headers));
    env.writePending(env.pendingRecord(seconds(300), seconds(-1), c.interval));
    RunOptions o = env.opts();
    // The loop writes next_poll_at in local time with its offset.
    o.env["TZ"] = "XST-05:30";
    // Read before the program starts, so the saved next poll can't lie less than one interval
    // after it.
    auto start = kavlin::wallNow();
    // Long enough for the poll and the saves around it, far short of the
    // next poll.
    auto r = runProgram({"auth", "finish", "--wait",
                         durationArg(milliseconds(300) + 2 * saveAllowance())},
                        o);
    EXPECT_EQ(r.exitCode, 7) << c.interval;
    EXPECT_EQ(r.err, kStillWaiting);
    Json saved = Json::parse(env.pending());
    EXPECT_EQ(saved["interval"], c.expected) << c.interval;
    std::string next = saved["next_poll_at"];
    EXPECT_TRUE(next.ends_with("+05:30")) << next;
    auto t = kavlin::parseRFC3339(next);
    ASSERT_TRUE(t);
    EXPECT_GE(t->sec, start.sec + c.expected);
    // The interval is counted from the poll, not from the start taken above. The slack covers the
    // program's start and its saves in between, plus two seconds for rounding and the poll itself.
    const auto slack = std::chrono::duration_cast<seconds>(
        seconds(2) + startAllowance() + saveAllowance());
    EXPECT_LE(t->sec, start.sec + c.expected + slack.count());
  }
  // One poll per case: each wait ends well before the widened interval does.
  EXPECT_EQ(env.service.requestsTo(kTokenPath).size(), cases.size());
}

TEST_F(AuthTest, RefusalsEndTheLoop) {
  env.writeConfig();
  struct Case {
    Reply reply;
    const char* err;
    bool pendingKept;
  };
  // The first two answers are final for this device code, so the record goes. The others say
  // nothing certain about the authorization, so it stays for another run. A code the program
  // doesn't know, such as "made_up", is not printed; the status takes its place. The last case is
  // a success whose token is malformed.
  const std::vector<Case> cases = {
      {errorReply(400, "access_denied"), "access_denied; run auth login\n",
       false},
      {errorReply(400, "expired_token"), "expired_token; run auth login\n",
       false},
      {errorReply(400, "invalid_request"), "invalid_request: Bad Request\n",
       true},
      {errorReply(404, "made_up"), "http_404: Not Found\n", true},
      {jsonReply(200, {{"access_token", "oka.bad"}}),
       "invalid credential response\n", true},
  };
  for (const auto& c : cases) {
    env.service.onReply("POST", kTokenPath, c.reply);
    std::string record = env.pendingRecord(seconds(300), seconds(-1));
    env.writePending(record);
    auto r = env.run({"auth", "finish"});
    EXPECT_EQ(r.exitCode, 2) << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    if (c.pendingKept) {
      // Kept as saved just before the poll: next poll one interval on.
      Json saved = Json::parse(env.pending());
      EXPECT_EQ(saved["device_code"], kDevice);
      // The next poll is moved on and saved before the request is sent, so a program that dies or
      // fails during a poll can't lead to another one too soon.
      EXPECT_NE(saved["next_poll_at"], Json::parse(record)["next_poll_at"]);
    } else {
      EXPECT_EQ(env.pending(), "<none>") << c.err;
    }
  }
  EXPECT_TRUE(env.service.requestsTo(kRevokePath).empty());
  // None of the answers may touch the configuration, not even the malformed token.
  EXPECT_EQ(env.config(),
            "{\"url\":\"" + env.service.origin() + "\",\"token\":\"\"}");
}

TEST_F(AuthTest, RefusalArrivingAfterTheWaitKeepsThePending) {
  env.writeConfig();
  Reply late = errorReply(400, "access_denied");
  // The answer comes 1500 ms after the request, long after the 400 ms wait has ended. Received in
  // time, the same refusal would delete the record, as the test before shows.
  late.delay = milliseconds(1500);
  env.service.onReply("POST", kTokenPath, late);
  env.writePending(env.pendingRecord(seconds(300), seconds(-1)));
  auto r = env.run({"auth", "finish", "--wait", "400ms"});
  EXPECT_EQ(r.exitCode, 7);
  EXPECT_EQ(r.err, kStillWaiting);
  // Before the allowance for starting up, this bound lies under the reply's delay: the program
  // drops the request when the wait ends instead of staying for the answer.
  EXPECT_LT(r.elapsed, milliseconds(1400) + startAllowance());
  EXPECT_NE(env.pending(), "<none>");
}

TEST_F(AuthTest, ApprovalSavesTheCredentialAndPrintsOnlyTheSummary) {
  env.writeConfig(kKey);
  // The credential hides secrets where they could leak: the device code inside "id" and the issued
  // token inside "name". It also has members that must not be shown and some of unusual types.
  Json credential = {{"id", "cred_" + kDevice},
                     {"name", "made with " + kIssued},
                     {"expires_at", "2030-01-01T00:00:00Z"},
                     {"kind", "device"},
                     {"hostname", nullptr},
                     {"agent_ids", {"a", 1}},
                     {"scopes", {{"run", true}}},
                     {"secret", kIssued},
                     {"device_code", kDevice},
                     {"owner", "someone"}};
  env.service.onReply("POST", kTokenPath, jsonReply(200, approval(credential)));
  env.writePending(env.pendingRecord(seconds(300), seconds(-1)));
  auto r = env.run({"auth", "finish"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // Both secrets are replaced inside the text around them, and "secret", "device_code" and "owner"
  // are dropped. The null host name, the mixed list and the scopes object pass through with their
  // types unchanged.
  EXPECT_EQ(r.out,
            "{\"authenticated\":true,\"credential\":{\"agent_ids\":[\"a\",1],"
            "\"expires_at\":\"2030-01-01T00:00:00Z\",\"hostname\":null,"
            "\"id\":\"cred_[device]\",\"kind\":\"device\",\"name\":\"made "
            "with [credential]\",\"scopes\":{\"run\":true}},"
            "\"credential_source\":\"device\"}\n");
  EXPECT_EQ(r.err,
            "Device credential saved; an API Key takes priority until it is "
            "cleared.\n");
  // The API Key stays in "token" and the new credential goes to "device_token", so neither
  // overwrites the other.
  EXPECT_EQ(env.config(), "{\"url\":\"" + env.service.origin() +
                              "\",\"token\":\"" + kKey +
                              "\",\"device_token\":\"" + kIssued + "\"}");
  EXPECT_EQ(env.pending(), "<none>");
}

TEST_F(AuthTest, ApiKeyNoteDependsOnWhereTheKeyIs) {
  env.service.onReply("POST", kTokenPath, jsonReply(200, approval()));
  const char* kNote =
      "Device credential saved; an API Key takes priority until it is "
      "cleared.\n";
  struct Case {
    const char* what;
    std::vector<std::string> extraArgs;
    bool envKey;
    const char* err;
  };
  // A key given by option lasts for this run only and won't outrank the saved credential later, so
  // it gets no note. A key in the environment does.
  const std::vector<Case> cases = {
      {"no key anywhere", {}, false, ""},
      {"key in the environment", {}, true, kNote},
      {"key by option only", {"--api-key", kKey}, false, ""},
  };
  for (const auto& c : cases) {
    // The case before saved a device credential, so the configuration is written anew for each
    // one.
    env.writeConfig();
    env.writePending(env.pendingRecord(seconds(300), seconds(-1)));
    RunOptions o = env.opts();
    if (c.envKey) o.env["KAVLIN_AGENT_API_KEY"] = kKey;
    std::vector<std::string> args = {"auth", "finish"};
    args.insert(args.end(), c.extraArgs.begin(), c.extraArgs.end());
    auto r = runProgram(args, o);
    EXPECT_EQ(r.exitCode, 0) << c.what << ": " << r.err;
    EXPECT_EQ(r.err, c.err) << c.what;
  }
}

TEST_F(AuthTest, ApprovalForAChangedConfigurationIsRevoked) {
  struct Case {
    const char* what;
    std::function<void()> change;
    Reply revokeReply;
    const char* warning;
  };
  const char* kWarn =
      "Credential could not be saved or revoked; revoke the CLI entry on the "
      "website.\n";
  const std::vector<Case> cases = {
      {"configuration deleted", [&] { ::unlink(env.configPath().c_str()); },
       makeReply(204, ""), ""},
      {"configuration switched",
       [&] { env.writeConfig(kKey, "", "https://other.example"); },
       makeReply(200, ""), ""},
      {"revocation refused", [&] { ::unlink(env.configPath().c_str()); },
       errorReply(500, "nope"), kWarn},
  };
  for (const auto& c : cases) {
    env.service.clearRequests();
    env.writeConfig();
    env.writePending(env.pendingRecord(seconds(300), seconds(-1)));
    // The change is made inside the reply, after the program has passed its start checks and
    // before it receives the credential. That is the one moment at which the final check of the
    // configuration can be tested.
    env.service.on("POST", kTokenPath, [&](const Recorded&) {
      c.change();
      return jsonReply(200, approval());
    });
    env.service.onReply("POST", kRevokePath, c.revokeReply);
    auto r = env.run({"auth", "finish"});
    EXPECT_EQ(r.exitCode, 2) << c.what;
    // The warning comes first and is empty when the revocation worked, with either 204 or 200. The
    // main error and the exit code are the same in all three cases.
    EXPECT_EQ(r.err, std::string(c.warning) +
                         "configuration changed during device login; check "
                         "the website credential list\n")
        << c.what;
    auto revokes = env.service.requestsTo(kRevokePath);
    // The new credential revokes itself, as the bearer of its own request. This is tried once,
    // even when the service answers 500.
    ASSERT_EQ(revokes.size(), 1u) << c.what;
    EXPECT_EQ(revokes[0].header("authorization"), "Bearer " + kIssued);
    EXPECT_EQ(revokes[0].body, "{}");
    EXPECT_EQ(env.config().find(kIssued), std::string::npos) << c.what;
    EXPECT_NE(env.pending(), "<none>") << c.what;
  }
}

// Ctrl-C while sleeping ends at once with the record as last saved; a later
// run keeps to the saved next poll instead of polling at once.
TEST_F(AuthTest, InterruptWhileSleepingKeepsPacingForTheNextRun) {
  env.writeConfig();
  env.writePending(env.pendingRecord(seconds(300), seconds(-1)));
  // The interrupt comes once the record saved after the first answer is in
  // place and a moment has passed: the program has nothing left to do but
  // sleep. (Under Wine, an interrupt that lands while the access-list tools
  // the save started are still being wound down is now and then lost.)
  std::atomic<bool> answered{false};
  std::string atPoll;
  env.service.on("POST", kTokenPath, [&](const Recorded&) {
    if (!answered) {
      // The record was already saved once before this poll, with its next poll moved on. Keeping
      // that text lets the condition below recognize the second save, made after the answer, by
      // its difference.
      atPoll = env.pending();
      answered = true;
    }
    return errorReply(400, "authorization_pending");
  });
  RunOptions o = env.opts();
  std::optional<std::chrono::steady_clock::time_point> savedAt;
  // The condition goes through three states: no answer yet, answered but not saved, and saved.
  // savedAt is set once, on the first sight of the new record, and the interrupt is due 300 ms
  // after that.
  o.interruptWhen = [&] {
    if (!answered) return false;
    // Wine replaces a file by removing the old one first: "<none>" is the
    // save under way, not done.
    const std::string now = env.pending();
    if (!savedAt && now != atPoll && now != "<none>") {
      savedAt = std::chrono::steady_clock::now();
    }
    return savedAt &&
           std::chrono::steady_clock::now() - *savedAt >= milliseconds(300);
  };
  auto r = runProgram({"auth", "finish"}, o);
  EXPECT_EQ(r.exitCode, 7);
  EXPECT_EQ(r.err,
            "waiting cancelled; pending authorization retained for auth "
            "finish\n");
  std::cout << "exit after Ctrl-C: " << r.afterInterrupt.count() << " ms\n";
  EXPECT_LT(r.afterInterrupt, kSchedulingMargin);
  ASSERT_EQ(env.service.requestsTo(kTokenPath).size(), 1u);
  Json saved = Json::parse(env.pending());
  EXPECT_EQ(saved["interval"], 5);

  // The next run sleeps until the saved next poll before polling (on a
  // fake clock: the real five seconds are proved by the round trip test).
  // It runs in this process, and its POSIX reader would refuse the modes
  // that Wine made of the Windows program's access lists.
  if (!unixModes()) {
    for (const std::string& path : {env.configPath(), env.pendingPath()}) {
      ASSERT_EQ(::chmod(path.c_str(), 0600), 0) << path;
    }
  }
  auto nextPoll =
      kavlin::parseRFC3339(saved["next_poll_at"].get<std::string>());
  ASSERT_TRUE(nextPoll);
  FakeTime time;
  kavlin::WallTime polledAt;
  // This handler replaces the one that answered "authorization_pending". It notes the fake clock's
  // time, since the resumed run sleeps on that clock.
  env.service.on("POST", kTokenPath, [&](const Recorded&) {
    polledAt = time.wallNow();
    return jsonReply(200, approval());
  });
  Finished resumed = finishInProcess(env, time);
  EXPECT_EQ(resumed.exitCode, 0) << resumed.err;
  // The requests were not cleared, so two means the interrupted run's poll and one from the
  // resumed run.
  ASSERT_EQ(env.service.requestsTo(kTokenPath).size(), 2u);
  EXPECT_EQ(time.sleeps().size(), 1u);
  // The poll must come no earlier than the saved time and less than a second after it. Polling at
  // once would break the first bound, and starting a fresh five-second interval could break the
  // second.
  EXPECT_LE(*nextPoll, polledAt);
  EXPECT_LT(polledAt, nextPoll->plusSeconds(1));
}

}  // namespace
}  // namespace testing_kavlin
