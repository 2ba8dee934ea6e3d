// auth login and the checks every auth subcommand shares, through the real
// binary against a scripted loopback service.
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include "auth_fixture.h"
#include "commands/device_name.h"
#include "core/rfc3339.h"

namespace testing_kavlin {
namespace {

// Builds a service answer with valid members, so a test can change one of them and know what
// caused a refusal. The link takes the caller's origin because login refuses a link on another
// one, and its query holds an & so that the escaping on output shows.
Json deviceAnswer(const std::string& origin) {
  return {{"device_code", kDevice},
          {"user_code", "WDJB-MJHT"},
          {"verification_uri", origin + "/device?code=1&x=2"},
          {"expires_in", 300},
          {"interval", 5}};
}

const char* kDevicePath = "/api/v1/auth/device";

TEST_F(AuthTest, SharedChecksRefuseBeforeTouchingAnything) {
  struct Case {
    std::vector<std::string> args;
    const char* err;
  };
  const char* kUnknown = "unknown auth command; see --help\n";
  const char* kWait = "--wait must be a positive duration of at most 600s\n";
  // Command names are matched whole and by case. The wait must be above zero and may reach 600 s,
  // and it is compared more finely than whole seconds: 600.000001s is refused, where a value cut
  // to seconds would pass as 600.
  const std::vector<Case> cases = {
      {{"auth", "foo"}, kUnknown},
      {{"auth", "Login"}, kUnknown},
      {{"auth", "login2"}, kUnknown},
      {{"auth", "login", "--wait", "0s"}, kWait},
      {{"auth", "login", "--wait", "601s"}, kWait},
      {{"auth", "finish", "--wait", "-1s"}, kWait},
      {{"auth", "finish", "--wait", "600.000001s"}, kWait},
  };
  for (const auto& c : cases) {
    auto r = env.run(c.args);
    EXPECT_EQ(r.exitCode, 2) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.err, c.err) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.out, "");
  }
  // The home lacks even the configuration directory, although a login that gets past these checks
  // writes its configuration there before the request.
  EXPECT_TRUE(listDir(env.home.path()).empty());
  EXPECT_TRUE(env.service.requests().empty());

  // The bounds themselves pass the wait check; status and logout ignore it.
  auto finish = env.run({"auth", "finish", "--wait", "1ms"});
  // With no pending file laid down, finish stops at the later origin check. That message proves
  // the wait was accepted, and it ends the run without spending the 600 s.
  EXPECT_EQ(finish.err,
            "pending authorization origin does not match this "
            "configuration\n");
  finish = env.run({"auth", "finish", "--wait", "600s"});
  EXPECT_EQ(finish.exitCode, 2);
  EXPECT_EQ(finish.err,
            "pending authorization origin does not match this "
            "configuration\n");
  auto status = env.run({"auth", "status", "--wait", "0s"});
  EXPECT_EQ(status.exitCode, 0);
  EXPECT_EQ(status.out,
            "{\"authenticated\":false,\"credential_source\":\"none\"}\n");
}

TEST_F(AuthTest, LoginNoWaitSavesPendingAndPrintsOneLine) {
  Json answer = deviceAnswer(env.service.origin());
  // Fractions are cut, not rounded: 300.7 is kept as 300 and 7.9 as 7. A member the program does
  // not know must not make it refuse the answer.
  answer["expires_in"] = 300.7;
  answer["interval"] = 7.9;
  answer["extra"] = "ignored";
  env.service.onReply("POST", kDevicePath, jsonReply(200, answer));
  RunOptions o = env.opts();
  // A usable key is set to show that login does not send it: the device request below must carry
  // no authorization header.
  o.env["KAVLIN_AGENT_API_KEY"] = kKey;

  // The program reads its clock between these two readings, so next_poll_at must lie from before +
  // 7 to after + 7.
  auto before = kavlin::wallNow();
  auto r = runProgram({"auth", "login", "--no-wait"}, o);
  auto after = kavlin::wallNow();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The members come in alphabetical order and the & of the link is escaped. The device code is
  // left out because it is a secret; it goes to the pending file instead.
  EXPECT_EQ(r.out,
            "{\"expires_in\":300,\"next_command\":\"kavlin-agent auth "
            "finish\",\"status\":\"pending\",\"user_code\":\"WDJB-MJHT\","
            "\"verification_uri\":\"" +
                env.service.origin() + "/device?code=1\\u0026x=2\"}\n");

  auto reqs = env.service.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].path, kDevicePath);
  EXPECT_FALSE(reqs[0].hasHeader("authorization"));
  std::smatch m;
  // The whole body must match, so an extra member would fail here. The host name depends on the
  // machine, so it is captured and checked for its form alone.
  ASSERT_TRUE(std::regex_match(
      reqs[0].body, m,
      std::regex(
          R"re(\{"client":"kavlin-agent-cli","hostname":"([^"]*)"\})re")))
      << reqs[0].body;
  EXPECT_TRUE(std::regex_match(m[1].str(), std::regex("[A-Za-z0-9_.-]{1,80}")));

  // The record: five members in order, UTC times, whole seconds kept apart
  // by exactly expires_in - interval.
  std::string pending = env.pending();
  ASSERT_TRUE(std::regex_match(
      pending, m,
      std::regex("\\{\"url\":\"" + env.service.origin() +
                 "\",\"device_code\":\"" + kDevice +
                 "\",\"expires_at\":\"([^\"]+Z)\",\"interval\":7,"
                 "\"next_poll_at\":\"([^\"]+Z)\"\\}")))
      << pending;
  auto expires = kavlin::parseRFC3339(m[1].str());
  auto next = kavlin::parseRFC3339(m[2].str());
  ASSERT_TRUE(expires && next);
  // Both times must come from one clock reading: 300 - 7 = 293 seconds apart, with equal
  // nanoseconds.
  EXPECT_EQ(expires->sec - next->sec, 293);
  EXPECT_EQ(expires->nsec, next->nsec);
  EXPECT_GE(next->sec, before.sec + 7);
  EXPECT_LE(next->sec, after.sec + 7);
  struct stat st;
  ASSERT_EQ(::stat(env.pendingPath().c_str(), &st), 0);
  if (unixModes()) {
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  // The configuration was pinned to the origin before the request.
  EXPECT_EQ(env.config(),
            "{\"url\":\"" + env.service.origin() + "\",\"token\":\"\"}");
}

// Changes one member of a valid answer at a time. A refused answer must print nothing on stdout
// and leave no pending file, or a later finish could poll with a bad code.
TEST_F(AuthTest, DeviceAnswerMustPassEveryCheck) {
  const std::string origin = env.service.origin();
  std::string otherPort =
      "http://127.0.0.1:" + std::to_string(env.service.port() + 1);
  struct Case {
    const char* what;
    const char* key;
    Json value;  // null removes the member
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"expires_in 1", "expires_in", 1, true},
      {"expires_in 600", "expires_in", 600, true},
      {"expires_in 0.5", "expires_in", 0.5, false},
      {"expires_in 600.5", "expires_in", 600.5, false},
      {"expires_in as text", "expires_in", "300", false},
      {"expires_in missing", "expires_in", nullptr, false},
      {"interval 5", "interval", 5, true},
      {"interval 60", "interval", 60, true},
      {"interval 4.9", "interval", 4.9, false},
      {"interval 61", "interval", 61, false},
      {"interval missing", "interval", nullptr, false},
      {"upper-case device code", "device_code",
       "A1B2C3D4E5F60718293A4B5C6D7E8F90A1B2C3D4E5F60718293A4B5C6D7E8F90",
       true},
      {"63 digits", "device_code", kDevice.substr(1), false},
      {"65 digits", "device_code", kDevice + "0", false},
      {"non-hex digit", "device_code", "g" + kDevice.substr(1), false},
      {"device code a number", "device_code", 1, false},
      {"user code lower case", "user_code", "wdjb-mjht", false},
      {"user code with I", "user_code", "WDJI-MJHT", false},
      {"user code with O", "user_code", "WDJO-MJHT", false},
      {"user code with 0", "user_code", "WDJ0-MJHT", false},
      {"user code with 1", "user_code", "WDJ1-MJHT", false},
      {"user code spaced", "user_code", " WDJB-MJHT", false},
      {"user code no hyphen", "user_code", "WDJBMJHT", false},
      {"link is the origin", "verification_uri", origin, true},
      {"link with path and query", "verification_uri", origin + "/a/b?c=d#e",
       true},
      {"link scheme upper case", "verification_uri",
       "HTTP" + origin.substr(4) + "/x", true},
      {"link on another port", "verification_uri", otherPort + "/device",
       false},
      {"link with user information", "verification_uri",
       "http://u@" + origin.substr(7) + "/device", false},
      {"link with empty user information", "verification_uri",
       "http://@" + origin.substr(7) + "/device", false},
      {"link carries the device code", "verification_uri",
       origin + "/device?code=" + kDevice, false},
      {"link with another host", "verification_uri",
       "http://localhost:" + std::to_string(env.service.port()), false},
      {"link over https", "verification_uri", "https" + origin.substr(4),
       false},
      {"link with a broken escape", "verification_uri", origin + "/%zz", false},
      {"link without scheme", "verification_uri", origin.substr(7), false},
      {"link missing", "verification_uri", nullptr, false},
  };
  for (const auto& c : cases) {
    Json answer = deviceAnswer(origin);
    if (c.value.is_null()) {
      answer.erase(c.key);
    } else {
      answer[c.key] = c.value;
    }
    // Besides the new answer, the next run needs the pending file gone: the open record of an
    // accepted case would stop login before it asked the service.
    env.service.onReply("POST", kDevicePath, jsonReply(200, answer));
    ::unlink(env.pendingPath().c_str());
    auto r = env.run({"auth", "login", "--no-wait"});
    if (c.accepted) {
      EXPECT_EQ(r.exitCode, 0) << c.what << ": " << r.err;
      EXPECT_NE(env.pending(), "<none>") << c.what;
    } else {
      EXPECT_EQ(r.exitCode, 2) << c.what;
      EXPECT_EQ(r.err, "invalid device authorization response\n") << c.what;
      EXPECT_EQ(r.out, "") << c.what;
      EXPECT_EQ(env.pending(), "<none>") << c.what;
    }
  }
}

TEST_F(AuthTest, PendingFileDecidesWhetherLoginMayStart) {
  env.service.onReply("POST", kDevicePath,
                      jsonReply(200, deviceAnswer(env.service.origin())));
  const char* kOpen =
      "a device login is pending; use auth finish or auth logout "
      "--local-only\n";
  const char* kUnsafe = "could not safely read pending authorization\n";
  std::string open =
      env.pendingRecord(std::chrono::seconds(100), std::chrono::seconds(5));
  // The same open record under another origin. It blocks login just as much, so the refusal does
  // not depend on whose login is pending.
  std::string otherOrigin =
      std::regex_replace(open, std::regex("http://127\\.0\\.0\\.1:[0-9]+"),
                         "https://other.example");
  // The lay function returns void because ASSERT_EQ, used in one of them, returns from the
  // function it stands in.
  struct Case {
    const char* what;
    std::function<void()> lay;
    const char* err;
  };
  // The first message is for a valid record that is still open, the second for something that
  // cannot be read as a record. An interval of 5.0 is refused here although the service may answer
  // with a fraction, because the program itself writes a whole number.
  const std::vector<Case> cases = {
      {"open record", [&] { env.writePending(open); }, kOpen},
      {"open record of another origin", [&] { env.writePending(otherOrigin); },
       kOpen},
      {"a directory", [&] { ::mkdir(env.pendingPath().c_str(), 0700); },
       kUnsafe},
      {"16385 bytes",
       [&] {
         // Pads a valid record so that size is the one ground for refusal. Dropping the brace
         // takes 1 byte, the start of the pad member adds 8 and its end 2, a net 9, hence the 9
         // subtracted to land on 16385.
         env.writePending(open.substr(0, open.size() - 1) + ",\"pad\":\"" +
                          std::string(16385 - open.size() - 9, 'x') + "\"}");
         ASSERT_EQ(env.pending().size(), 16385u);
       },
       kUnsafe},
      {"not JSON", [&] { env.writePending("{\"url\":"); }, kUnsafe},
      {"interval not an integer",
       [&] {
         env.writePending(std::regex_replace(open, std::regex("\"interval\":5"),
                                             "\"interval\":5.0"));
       },
       kUnsafe},
      {"time not RFC 3339",
       [&] {
         env.writePending(
             std::regex_replace(open, std::regex("\"expires_at\":\"[^\"]+\""),
                                "\"expires_at\":\"tomorrow\""));
       },
       kUnsafe},
  };
  for (const auto& c : cases) {
    // One case leaves a directory at the pending path, which unlink would not remove, so the whole
    // cfg directory goes. It is made again because that case creates just the last part of the
    // path.
    std::filesystem::remove_all(env.home.file("cfg"));
    ::mkdir(env.home.file("cfg").c_str(), 0700);
    c.lay();
    // Taken after the case is laid, so equality after the run shows that login neither repaired
    // the file nor wrote a configuration.
    auto before = snapshot(env.home.path());
    auto r = env.run({"auth", "login", "--no-wait"});
    EXPECT_EQ(r.exitCode, 2) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_EQ(snapshot(env.home.path()), before) << c.what;
  }
  EXPECT_TRUE(env.service.requests().empty());

  // An expired record does not block: a new login replaces it.
  std::filesystem::remove_all(env.home.file("cfg"));
  env.writePending(
      env.pendingRecord(std::chrono::seconds(-1), std::chrono::seconds(-5)));
  auto r = env.run({"auth", "login", "--no-wait"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(env.service.requestsTo(kDevicePath).size(), 1u);
  auto fresh = kavlin::parseRFC3339(
      Json::parse(env.pending())["expires_at"].get<std::string>());
  ASSERT_TRUE(fresh);
  // The service grants 300 s, so the new record ends well past now + 250, with 50 s of slack for a
  // slow run. The old record had already expired when it was written.
  EXPECT_GT(fresh->sec, kavlin::wallNow().sec + 250);
}

// A link in the pending file's place is not followed, even to an open
// record: login refuses to start and leaves both as they were.
TEST_F(AuthTest, PendingFileThatIsALinkStopsLogin) {
  env.service.onReply("POST", kDevicePath,
                      jsonReply(200, deviceAnswer(env.service.origin())));
  // The target is a valid open record, so following the link would give the message about a
  // pending login. The read error below shows that the link itself was refused.
  writePrivate(
      env.home.file("cfg/elsewhere"),
      env.pendingRecord(std::chrono::seconds(100), std::chrono::seconds(5)));
  ASSERT_EQ(::symlink("elsewhere", env.pendingPath().c_str()), 0);
  auto before = snapshot(env.home.path());
  auto r = env.run({"auth", "login", "--no-wait"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.err, "could not safely read pending authorization\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(snapshot(env.home.path()), before);
  EXPECT_TRUE(env.service.requests().empty());
  // The target holds a device code where the program would never put one.
  std::filesystem::remove(env.home.file("cfg/elsewhere"));
}

TEST_F(AuthTest, LoginAgainstAnotherOriginDropsOldCredentialsFirst) {
  // The failing reply ends login at its request, so the configuration seen below is what login
  // wrote before the answer came.
  env.service.onReply("POST", kDevicePath,
                      errorReply(500, "something_internal"));
  env.writeConfig(kKey, kIssued, "https://old.example");
  auto r = env.run({"auth", "login", "--no-wait"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.err, "http_500: Internal Server Error\n");
  EXPECT_EQ(env.config(),
            "{\"url\":\"" + env.service.origin() + "\",\"token\":\"\"}");
  EXPECT_EQ(env.pending(), "<none>");

  // The same origin keeps what was saved, even when a key is selected.
  env.writeConfig(kKey, kIssued);
  std::string saved = env.config();
  r = env.run({"auth", "login", "--no-wait"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(env.config(), saved);
  auto reqs = env.service.requestsTo(kDevicePath);
  ASSERT_EQ(reqs.size(), 2u);
  // The saved key belongs to this origin and could be sent, yet the device request goes without
  // it.
  EXPECT_FALSE(reqs[1].hasHeader("authorization"));
}

TEST_F(AuthTest, LoginWithoutNoWaitPrintsThenWaits) {
  env.service.onReply("POST", kDevicePath,
                      jsonReply(200, deviceAnswer(env.service.origin())));
  RunOptions o = env.opts();
  // Login prints its pending line and then waits for approval. Running out of time is not a
  // refusal: it has its own exit code, 7, and the pending file stays so that finish can carry on.
  auto r = runProgram({"auth", "login", "--wait", "300ms"}, o);
  EXPECT_EQ(r.exitCode, 7);
  EXPECT_NE(r.out.find("\"status\":\"pending\""), std::string::npos);
  EXPECT_EQ(r.err, "still awaiting approval; run auth finish to continue\n");
  // The first poll is one interval away, beyond this wait.
  EXPECT_TRUE(env.service.requestsTo(kTokenPath).empty());
  EXPECT_NE(env.pending(), "<none>");
}

TEST(AuthHostName, CleanedToSafeCharacters) {
  struct Case {
    std::string raw;
    std::string sent;
  };
  // One underscore replaces one character, not one byte, where the bytes form valid UTF-8; a byte
  // that fits no character gets its own. Neighbouring underscores are not merged, and the result
  // is cut at 80.
  const std::vector<Case> cases = {
      {"build-01.example_lan", "build-01.example_lan"},
      {"Ada's laptop (2)", "Ada_s_laptop__2_"},
      {"h\xC3\xA9llo", "h_llo"},
      {"\xE6\x97\xA5\xE6\x9C\xAC", "__"},
      {"a\xFF\xC3z", "a__z"},
      {"\xF0\x9F\x98\x80!", "__"},
      {std::string(100, 'x'), std::string(80, 'x')},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kavlin::cleanHostName(c.raw), c.sent) << c.raw;
  }
  EXPECT_FALSE(kavlin::deviceHostName().empty());
}

TEST(AuthTimes, ParsesAnyRFC3339AndWritesTheShortForm) {
  struct Case {
    const char* text;
    int64_t sec;
    int32_t nsec;
    const char* written;  // nullptr: refused
  };
  // The second case is one hour ahead of UTC, so it counts as 22:59:59.5; the third is half an
  // hour behind and counts as 00:30. Digits past the ninth are cut. Writing back keeps the offset
  // but gives capital T and Z. Refused are dates and hours that do not exist, a missing offset, a
  // point without digits and text that strays from the fixed layout, down to a trailing space.
  const std::vector<Case> cases = {
      {"1970-01-01T00:00:00Z", 0, 0, "1970-01-01T00:00:00Z"},
      {"2024-02-29T23:59:59.5+01:00", 1709247599, 500000000,
       "2024-02-29T23:59:59.5+01:00"},
      {"2024-03-01t00:00:00.123456789123-00:30", 1709253000, 123456789,
       "2024-03-01T00:00:00.123456789-00:30"},
      {"0001-01-01T00:00:00z", kavlin::WallTime::kZeroSec, 0,
       "0001-01-01T00:00:00Z"},
      {"2023-02-29T00:00:00Z", 0, 0, nullptr},
      {"2024-01-01T24:00:00Z", 0, 0, nullptr},
      {"2024-01-01T00:00:00", 0, 0, nullptr},
      {"2024-01-01T00:00:00.Z", 0, 0, nullptr},
      {"2024-01-01 00:00:00Z", 0, 0, nullptr},
      {"2024-01-01T00:00:00+0100", 0, 0, nullptr},
      {"2024-1-01T00:00:00Z", 0, 0, nullptr},
      {"2024-01-01T00:00:00Z ", 0, 0, nullptr},
  };
  for (const auto& c : cases) {
    auto t = kavlin::parseRFC3339(c.text);
    if (!c.written) {
      EXPECT_FALSE(t) << c.text;
      continue;
    }
    ASSERT_TRUE(t) << c.text;
    EXPECT_EQ(t->sec, c.sec) << c.text;
    EXPECT_EQ(t->nsec, c.nsec) << c.text;
    EXPECT_EQ(kavlin::formatRFC3339(*t), c.written) << c.text;
  }
  EXPECT_TRUE(kavlin::parseRFC3339("0001-01-01T00:00:00Z")->isZero());
}

}  // namespace
}  // namespace testing_kavlin
