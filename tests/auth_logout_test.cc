// auth status and auth logout, and one device login from start to logout.
#include <regex>

#include "auth_fixture.h"

namespace testing_kavlin {
namespace {

const char* kMePath = "/api/v1/auth/me";
// Expected on stderr together with exit code 4, when the service refused the revocation or never
// answered.
const char* kWarn =
    "Server revocation could not be confirmed. Local credentials will be "
    "removed; revoke this entry on the website.\n";
// Expected when the key came from an option or the environment. Logout can empty its own files but
// not those, and the next command would pick the key up again.
const char* kClearHint =
    "Clear the --api-key option or KAVLIN_AGENT_API_KEY environment variable "
    "as well.\n";

// Builds the line logout prints, members in alphabetical order. The ok member stays true even when
// the revocation fails, so a caller must look at server_revoked or the exit code to learn of that.
std::string logoutLine(const std::string& source, bool localOnly,
                       bool revoked) {
  return "{\"credential_source\":\"" + source +
         "\",\"local_only\":" + (localOnly ? "true" : "false") +
         ",\"ok\":true,\"server_revoked\":" + (revoked ? "true" : "false") +
         "}\n";
}

// An origin on which nothing listens any more.
std::string closedOrigin() {
  // The returned string is built before the local service is destroyed, so it still names the port
  // that service had.
  FakeService gone;
  return gone.origin();
}

// A reader that stopped at the NUL would take the valid record before it.
TEST_F(AuthTest, ConfigurationWithANulIsUnreadable) {
  // The NUL is added as a char, which std::string keeps; inside a plain literal it would end the
  // text there. The part before it is a complete configuration with a usable key, so status would
  // have sent a request had it been accepted.
  writePrivate(env.configPath(), "{\"url\":\"" + env.service.origin() +
                                     "\",\"token\":\"" + kKey + "\"}" + '\0' +
                                     "{garbage");
  auto before = snapshot(env.home.path());
  auto r = env.run({"auth", "status"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "could not read private configuration\n");
  EXPECT_EQ(snapshot(env.home.path()), before);
  EXPECT_TRUE(env.service.requests().empty());
}

// Having no credential is a normal result for status, not an error: exit code 0 and nothing on
// stderr. The plain and --json forms print the same line.
TEST_F(AuthTest, StatusWithoutCredentialAsksNothing) {
  for (const auto& args :
       {std::vector<std::string>{"auth", "status"},
        std::vector<std::string>{"auth", "status", "--json"}}) {
    auto r = env.run(args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out,
              "{\"authenticated\":false,\"credential_source\":\"none\"}\n");
    EXPECT_EQ(r.err, "");
  }
  EXPECT_TRUE(env.service.requests().empty());
}

TEST_F(AuthTest, StatusReportsTheAnswerWithoutSecrets) {
  env.writeConfig(kKey);
  struct Case {
    Json answer;
    std::string out;
  };
  // The output is built from chosen members, not copied. The email, token and secret are dropped,
  // and the saved key inside the credential's name becomes [credential]. Only the JSON value true
  // counts as authenticated, not the text or 1. An account or credential that is not an object is
  // treated as empty, giving a null name or {}, while a name of 7 goes through unchanged.
  const std::vector<Case> cases = {
      {{{"authenticated", true},
        {"account", {{"name", "Ada"}, {"email", "ada@example"}}},
        {"credential",
         {{"id", "c1"},
          {"name", "key " + kKey},
          {"scopes", {"agents"}},
          {"token", kKey},
          {"secret", "s"}}}},
       "{\"account\":{\"name\":\"Ada\"},\"authenticated\":true,\"credential\":"
       "{\"id\":\"c1\",\"name\":\"key [credential]\",\"scopes\":[\"agents\"]},"
       "\"credential_source\":\"config\"}\n"},
      {{{"authenticated", "true"},
        {"account", {{"name", 7}}},
        {"credential", "c1"}},
       "{\"account\":{\"name\":7},\"authenticated\":false,\"credential\":{},"
       "\"credential_source\":\"config\"}\n"},
      {{{"authenticated", 1}, {"account", "Ada"}},
       "{\"account\":{\"name\":null},\"authenticated\":false,\"credential\":"
       "{},\"credential_source\":\"config\"}\n"},
      {nullptr,
       "{\"account\":{\"name\":null},\"authenticated\":false,\"credential\":"
       "{},\"credential_source\":\"config\"}\n"},
  };
  for (const auto& c : cases) {
    env.service.onReply("GET", kMePath, jsonReply(200, c.answer));
    auto r = env.run({"auth", "status"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
  auto reqs = env.service.requestsTo(kMePath);
  ASSERT_EQ(reqs.size(), cases.size());
  EXPECT_EQ(reqs[0].header("authorization"), "Bearer " + kKey);

  // The body also holds a message, but stderr gets just the error code and the standard phrase for
  // the status. Here a 401 is a failure, while logout counts the same answer as success.
  env.service.onReply("GET", kMePath, errorReply(401, "invalid_token"));
  auto r = env.run({"auth", "status"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.err, "invalid_token: Unauthorized\n");
  EXPECT_EQ(r.out, "");
}

// Whatever the service answers, the saved copy goes; only a confirmed
// revocation (any 2xx, or 401 for a credential already invalid) exits 0.
TEST_F(AuthTest, LogoutJudgesTheRevocationByStatus) {
  struct Case {
    const char* what;
    Reply reply;
    bool revoked;
  };
  // The body plays no part: with a 200, an empty one and plain text both count as revoked. A 403
  // differs from a 401 because it does not say that the credential has stopped working.
  const std::vector<Case> cases = {
      {"200 with an object", jsonReply(200, Json::object()), true},
      {"204 without a body", makeReply(204, ""), true},
      {"200 with an empty body", makeReply(200, ""), true},
      {"200 with text", makeReply(200, "revoked"), true},
      {"401", errorReply(401, "invalid_token"), true},
      {"500", errorReply(500, "temporarily_unavailable"), false},
      {"403", errorReply(403, "insufficient_scope"), false},
  };
  for (const auto& c : cases) {
    // Requests add up across rounds, so they are cleared to let the count below be 1. That count
    // also shows that a 500 is not tried again.
    env.service.clearRequests();
    env.service.onReply("POST", kRevokePath, c.reply);
    env.writeConfig(kKey);
    env.writePending(
        env.pendingRecord(std::chrono::seconds(300), std::chrono::seconds(5)));
    auto r = env.run({"auth", "logout"});
    EXPECT_EQ(r.exitCode, c.revoked ? 0 : 4) << c.what;
    EXPECT_EQ(r.err, c.revoked ? "" : kWarn) << c.what;
    EXPECT_EQ(r.out, logoutLine("config", false, c.revoked)) << c.what;
    auto reqs = env.service.requestsTo(kRevokePath);
    ASSERT_EQ(reqs.size(), 1u) << c.what;
    EXPECT_EQ(reqs[0].header("authorization"), "Bearer " + kKey);
    EXPECT_EQ(reqs[0].header("content-type"), "application/json");
    EXPECT_EQ(reqs[0].body, "{}");
    // The file is emptied of credentials, not deleted, and keeps its origin. This holds after a
    // 500 or 403 as well.
    EXPECT_EQ(env.config(),
              "{\"url\":\"" + env.service.origin() + "\",\"token\":\"\"}")
        << c.what;
    EXPECT_EQ(env.pending(), "<none>") << c.what;
  }
}

TEST_F(AuthTest, LogoutWithTheServiceUnreachableExits4) {
  std::string origin = closedOrigin();
  // A saved key is used only with the origin it was saved for. The file and the environment must
  // both name the closed origin, or logout would select no key and not try to revoke one.
  env.writeConfig(kKey, "", origin);
  RunOptions o = env.opts();
  o.env["KAVLIN_AGENT_URL"] = origin;
  auto r = runProgram({"auth", "logout"}, o);
  EXPECT_EQ(r.exitCode, 4);
  EXPECT_EQ(r.err, kWarn);
  EXPECT_EQ(r.out, logoutLine("config", false, false));
  EXPECT_EQ(env.config(), "{\"url\":\"" + origin + "\",\"token\":\"\"}");
}

TEST_F(AuthTest, InterruptDuringRevocationStillRemovesLocalCopies) {
  SilentPort silent;
  // The saved key must belong to the origin in use here too, or there would be no revocation to
  // interrupt.
  env.writeConfig(kKey, "", silent.origin());
  RunOptions o = env.opts();
  o.env["KAVLIN_AGENT_URL"] = silent.origin();
  // Once the program has connected, it is waiting on the revocation.
  o.interruptWhen = [&] { return silent.hasWaitingConnection(); };
  auto r = runProgram({"auth", "logout"}, o);
  // An interrupt counts as a revocation that could not be confirmed, with the same exit code and
  // warning as an unreachable service.
  EXPECT_EQ(r.exitCode, 4);
  EXPECT_EQ(r.err, kWarn);
  // After the interrupt the program still saves the emptied configuration.
  EXPECT_LT(r.afterInterrupt, milliseconds(300) + saveAllowance());
  EXPECT_EQ(env.config(),
            "{\"url\":\"" + silent.origin() + "\",\"token\":\"\"}");
}

TEST_F(AuthTest, LogoutRemovesOnlyWhatItShould) {
  env.service.onReply("POST", kRevokePath, makeReply(204, ""));
  const std::string origin = env.service.origin();
  // The token and device fields are what is saved before the run, revokedBearer is the credential
  // the service must see, and config is the exact file text afterwards. With revocations at 0,
  // revokedBearer is not looked at.
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::map<std::string, std::string> extraEnv;
    std::string token, device;  // saved before
    int revocations;
    std::string revokedBearer;
    std::string config;  // after
    std::string out, err;
    int exit;
  };
  // Logout revokes the credential in use and removes the saved copy equal to it, while
  // --local-only empties both and asks nothing. The saved key is chosen before the device
  // credential, and an environment key before the saved one: with kIssued in the environment and
  // kKey saved, kIssued is revoked and kKey stays. Under another --url nothing saved is selected,
  // so the file keeps both.
  const std::vector<Case> cases = {
      {"local only empties both",
       {"auth", "logout", "--local-only"},
       {},
       kKey,
       kIssued,
       0,
       "",
       "{\"url\":\"" + origin + "\",\"token\":\"\"}",
       logoutLine("config", true, false),
       "",
       0},
      {"saved key selected, device credential stays",
       {"auth", "logout"},
       {},
       kKey,
       kIssued,
       1,
       kKey,
       "{\"url\":\"" + origin + "\",\"token\":\"\",\"device_token\":\"" +
           kIssued + "\"}",
       logoutLine("config", false, true),
       "",
       0},
      {"option equal to the saved device credential",
       {"auth", "logout", "--api-key", kIssued},
       {},
       "",
       kIssued,
       1,
       kIssued,
       "{\"url\":\"" + origin + "\",\"token\":\"\"}",
       logoutLine("flag", false, true),
       kClearHint,
       0},
      {"environment key unlike the saved ones",
       {"auth", "logout"},
       {{"KAVLIN_AGENT_API_KEY", kIssued}},
       kKey,
       "",
       1,
       kIssued,
       "{\"url\":\"" + origin + "\",\"token\":\"" + kKey + "\"}",
       logoutLine("environment", false, true),
       kClearHint,
       0},
      {"another origin selects nothing saved",
       {"auth", "logout", "--url", "http://localhost:1/"},
       {},
       kKey,
       kIssued,
       0,
       "",
       "{\"url\":\"" + origin + "\",\"token\":\"" + kKey +
           "\",\"device_token\":\"" + kIssued + "\"}",
       logoutLine("none", false, false),
       "",
       0},
  };
  for (const auto& c : cases) {
    env.service.clearRequests();
    env.writeConfig(c.token, c.device);
    // An empty object is not a valid record, yet logout must remove it in each case, even when no
    // credential was selected.
    env.writePending("{}");
    RunOptions o = env.opts();
    for (const auto& [k, v] : c.extraEnv) o.env[k] = v;
    auto r = runProgram(c.args, o);
    EXPECT_EQ(r.exitCode, c.exit) << c.what;
    EXPECT_EQ(r.out, c.out) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    EXPECT_EQ(env.config(), c.config) << c.what;
    EXPECT_EQ(env.pending(), "<none>") << c.what;
    auto reqs = env.service.requestsTo(kRevokePath);
    ASSERT_EQ(reqs.size(), static_cast<size_t>(c.revocations)) << c.what;
    if (c.revocations) {
      EXPECT_EQ(reqs[0].header("authorization"), "Bearer " + c.revokedBearer);
    }
  }

  // After logging out the saved key, the device credential is the one used.
  env.writeConfig(kKey, kIssued);
  ASSERT_EQ(env.run({"auth", "logout"}).exitCode, 0);
  env.service.onReply("GET", "/api/v1/auth/me",
                      jsonReply(200, {{"authenticated", true}}));
  // The logout above emptied token but left device_token, so status now falls through to the
  // device credential.
  auto status = env.run({"auth", "status"});
  EXPECT_NE(status.out.find("\"credential_source\":\"device\""),
            std::string::npos);
}

TEST_F(AuthTest, LogoutWithoutCredentialCreatesTheConfiguration) {
  // Just the pending file and its directory exist before the run. Logout must remove that file
  // whatever origin it names, and write a configuration with the origin in use and an empty token.
  env.writePending("{\"url\":\"x\"}");
  auto r = env.run({"auth", "logout"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, logoutLine("none", false, false));
  EXPECT_EQ(env.config(),
            "{\"url\":\"" + env.service.origin() + "\",\"token\":\"\"}");
  EXPECT_EQ(env.pending(), "<none>");
  EXPECT_TRUE(env.service.requests().empty());
}

TEST_F(AuthTest, LogoutStopsOnBadInputsBeforeRemovingAnything) {
  env.writeConfig(kKey, kIssued);
  env.writePending("{}");
  auto before = snapshot(env.home.path());
  RunOptions o = env.opts();
  // The malformed environment key outranks the valid saved one and stops logout. Falling back to
  // the saved key would revoke a credential the user did not select.
  o.env["KAVLIN_AGENT_API_KEY"] = "oka.not-a-key";
  auto r = runProgram({"auth", "logout"}, o);
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.err, "invalid client access credential format\n");
  EXPECT_EQ(snapshot(env.home.path()), before);

  // This is valid JSON but lacks url and token. Logout must not replace it with an emptied
  // configuration, which the snapshot checks.
  writePrivate(env.configPath(), "{}");
  before = snapshot(env.home.path());
  for (const char* sub : {"logout", "status"}) {
    r = env.run({"auth", sub});
    EXPECT_EQ(r.exitCode, 2) << sub;
    EXPECT_EQ(r.err, "invalid private configuration; run login\n") << sub;
    EXPECT_EQ(snapshot(env.home.path()), before) << sub;
  }
  EXPECT_TRUE(env.service.requests().empty());

  // A pending path that cannot be removed is reported after the save.
  env.writeConfig(kKey);
  ::unlink(env.pendingPath().c_str());
  ::mkdir(env.pendingPath().c_str(), 0700);
  // Removing the pending file fails here, but the token has been emptied by then. In the reverse
  // order the command would stop with the key still saved.
  r = env.run({"auth", "logout", "--local-only"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.err, "could not remove pending authorization\n");
  EXPECT_EQ(env.config(),
            "{\"url\":\"" + env.service.origin() + "\",\"token\":\"\"}");
}

// auth login --no-wait, approval in the browser, auth finish, auth status,
// the credential in use by agents, and auth logout revoking it.
TEST_F(AuthTest, DeviceLoginRoundTrip) {
  const std::string origin = env.service.origin();
  env.service.onReply("POST", "/api/v1/auth/device",
                      jsonReply(200, {{"device_code", kDevice},
                                      {"user_code", "WDJB-MJHT"},
                                      {"verification_uri", origin + "/device"},
                                      {"expires_in", 120},
                                      {"interval", 5}}));
  // The first poll already brings the credential, as if the user had approved in the meantime.
  // Finish saves access_token as the device credential, which the later commands send.
  env.service.onReply(
      "POST", kTokenPath,
      jsonReply(200, {{"access_token", kIssued},
                      {"credential", {{"id", "c9"}, {"kind", "device"}}}}));
  // Answers by the header it receives, so status can report true only if it sent the issued
  // credential.
  env.service.on("GET", kMePath, [](const Recorded& req) {
    bool ok = req.header("authorization") == "Bearer " + kIssued;
    return jsonReply(200, {{"authenticated", ok},
                           {"credential", {{"id", "c9"}, {"kind", "device"}}}});
  });
  env.service.onReply("GET", "/api/v1/agents",
                      jsonReply(200, {{"agents", Json::array()}}));
  env.service.onReply("POST", kRevokePath, makeReply(204, ""));

  // Each command is a separate process, so the configuration and pending files alone carry the
  // login from one step to the next.
  auto login = env.run({"auth", "login", "--no-wait"});
  ASSERT_EQ(login.exitCode, 0) << login.err;
  auto finish = env.run({"auth", "finish"});
  ASSERT_EQ(finish.exitCode, 0) << finish.err;
  EXPECT_EQ(finish.out,
            "{\"authenticated\":true,\"credential\":{\"id\":\"c9\",\"kind\":"
            "\"device\"},\"credential_source\":\"device\"}\n");
  auto device = env.service.requestsTo("/api/v1/auth/device");
  auto polls = env.service.requestsTo(kTokenPath);
  ASSERT_EQ(device.size(), 1u);
  ASSERT_EQ(polls.size(), 1u);
  // Measured between the two requests as the service recorded them. The login process has ended by
  // the time finish polls, so the 5 s must come from next_poll_at in the pending file. Staying
  // under 6 s shows that finish does not start a second interval of its own.
  double firstPoll =
      std::chrono::duration<double>(polls[0].at - device[0].at).count();
  std::cout << "first poll after the device request: " << firstPoll << " s\n";
  EXPECT_GE(firstPoll, 5.0);
  EXPECT_LT(firstPoll, 6.0);

  auto status = env.run({"auth", "status"});
  EXPECT_EQ(status.out,
            "{\"account\":{\"name\":null},\"authenticated\":true,"
            "\"credential\":{\"id\":\"c9\",\"kind\":\"device\"},"
            "\"credential_source\":\"device\"}\n");
  auto agents = env.run({"agents"});
  EXPECT_EQ(agents.exitCode, 0) << agents.err;
  auto listed = env.service.requestsTo("/api/v1/agents");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].header("authorization"), "Bearer " + kIssued);

  auto logout = env.run({"auth", "logout"});
  EXPECT_EQ(logout.exitCode, 0) << logout.err;
  EXPECT_EQ(logout.out, logoutLine("device", false, true));
  auto revokes = env.service.requestsTo(kRevokePath);
  ASSERT_EQ(revokes.size(), 1u);
  EXPECT_EQ(revokes[0].header("authorization"), "Bearer " + kIssued);
  // The device_token member is dropped altogether, whereas token stays as an empty string.
  EXPECT_EQ(env.config(), "{\"url\":\"" + origin + "\",\"token\":\"\"}");
  EXPECT_EQ(env.pending(), "<none>");
}

}  // namespace
}  // namespace testing_kavlin
