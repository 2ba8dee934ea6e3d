// Legacy login and logout through the real binary: keys from the option,
// the environment, a pipe and a hidden prompt on a real pseudo-terminal,
// proved against a loopback service and saved privately.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "fake_service.h"
#include "harness.h"
#include "pty_session.h"

namespace testing_kavlin {
namespace {

using std::chrono::milliseconds;
using Steady = std::chrono::steady_clock;

// The key is 101 bytes long: "oka.", 32 digits, a dot and 64 digits. The pipe cases below count on
// this, as 411 spaces and the key make exactly 512 bytes.
const std::string kKey =
    "oka.0123456789abcdef0123456789ABCDEF."
    "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
// The three keys differ throughout, so a comparison of the file or of a header tells which one was
// used.
const std::string kOldKey =
    "oka.11111111111111111111111111111111."
    "2222222222222222222222222222222222222222222222222222222222222222";
const std::string kDeviceKey =
    "oka.33333333333333333333333333333333."
    "4444444444444444444444444444444444444444444444444444444444444444";
const char* kSignedIn =
    "Signed in. Credential saved in private user configuration.\n";
const char* kLoggedOut =
    "Local credential removed. Revoke it on the website to disable other "
    "copies.\n";
const char* kPrompt = "Client access credential (hidden): ";

// Looks at the item itself, not at a link's target. A missing file gives 0, which fails a
// comparison with 0600.
unsigned modeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Gives each test its own home directory and loopback service. The agents route, which login calls
// to prove a key, answers 200 unless a test sets another reply.
class LoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service_.onReply("GET", "/api/v1/agents",
                     makeReply(200, R"({"agents":[]})"));
  }
  std::string configPath() const { return home_.file("cfg/config.json"); }
  std::string config() const { return readFileOr(configPath(), "<none>"); }
  void writeConfig(const std::string& text) const {
    // The result is ignored because tests call this repeatedly and the directory may already be
    // there. The chmod below sets the mode whatever the umask left.
    mkdir(home_.file("cfg").c_str(), 0700);
    writeFile(configPath(), text);
    chmod(configPath().c_str(), 0600);
  }
  // Builds the exact bytes of a saved configuration, for writing one beforehand and for comparing
  // the whole file afterwards. Without a device credential the member is absent rather than empty.
  std::string savedAs(const std::string& origin, const std::string& key,
                      const std::string& device = "") const {
    std::string s = R"({"url":")" + origin + R"(","token":")" + key + "\"";
    if (!device.empty()) s += R"(,"device_token":")" + device + "\"";
    return s + "}";
  }
  // Sets no service URL, so each test supplies one by option, environment or saved file.
  RunOptions opts() const {
    RunOptions o;
    o.env["HOME"] = home_.path();
    o.env["KAVLIN_AGENT_CONFIG"] = configPath();
    o.secrets = {kKey, kOldKey, kDeviceKey};
    return o;
  }

  TempDir home_;
  FakeService service_;
};

TEST_F(LoginTest, KeyFromOptionEnvironmentOrPipeIsProvedAndSaved) {
  struct Case {
    const char* name;
    std::vector<std::string> extraArgs;
    std::string envKey;
    std::optional<std::string> stdinData;
    bool prompted;
  } cases[] = {
      {"option", {"--api-key", kKey}, "", std::nullopt, false},
      {"environment", {}, kKey, std::nullopt, false},
      {"option beats environment",
       {"--api-key", kKey},
       kOldKey,
       std::nullopt,
       false},
      {"pipe with spaces and CRLF", {}, "", " \t" + kKey + "  \r\n", true},
      {"pipe without line feed", {}, "", kKey, true},
      {"pipe stops at the first line", {}, "", kKey + "\nnot a key", true},
      // Exactly 512 bytes end with the key; the rest is never read.
      {"pipe at the 512-byte limit",
       {},
       "",
       std::string(411, ' ') + kKey + "trailing garbage",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this a file saved by an earlier case could pass for this one's, and without clearing
    // the requests the count of one below would not hold.
    unlink(configPath().c_str());
    service_.clearRequests();
    RunOptions o = opts();
    // The added slash must not reach the file: the saved origin is compared without it.
    o.env["KAVLIN_AGENT_URL"] = service_.origin() + "/";
    if (!c.envKey.empty()) o.env["KAVLIN_AGENT_API_KEY"] = c.envKey;
    o.stdinData = c.stdinData;
    std::vector<std::string> args = {"login"};
    args.insert(args.end(), c.extraArgs.begin(), c.extraArgs.end());
    auto r = runProgram(args, o);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, kSignedIn);
    // The prompt goes to standard error even when the key comes from a pipe, so standard output
    // holds just the result. A key from the option or the environment brings no prompt.
    EXPECT_EQ(r.err, c.prompted ? std::string(kPrompt) : "");
    EXPECT_EQ(config(), savedAs(service_.origin(), kKey));
    if (unixModes()) {
      EXPECT_EQ(modeOf(configPath()), 0600u);
    }
    // A single request proves the key. Its header also shows which source won when the option and
    // the environment both gave one.
    auto reqs = service_.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "GET");
    EXPECT_EQ(reqs[0].path, "/api/v1/agents");
    EXPECT_EQ(reqs[0].header("authorization"), "Bearer " + kKey);
  }
}

TEST_F(LoginTest, RefusalsSendNothingAndLeaveTheFileAlone) {
  const std::string before = savedAs(service_.origin(), kOldKey, kDeviceKey);
  // With 412 spaces the key ends at byte 513, so the 512 bytes read lack its last digit and the
  // format check fails. In stdinData an empty string is a pipe with no bytes, while nullopt gives
  // no input at all. The two URL cases expect no prompt in the error text, which shows that the
  // origin is checked before a key is asked for.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> stdinData;
    std::string err;
  } cases[] = {
      {"option with trailing space",
       {"login", "--api-key", kKey + " "},
       std::nullopt,
       "invalid credential format\n"},
      {"pipe one byte past the limit",
       {"login"},
       std::string(412, ' ') + kKey,
       std::string(kPrompt) + "invalid credential format\n"},
      {"empty pipe",
       {"login"},
       "",
       std::string(kPrompt) + "invalid credential format\n"},
      {"closed standard input",
       {"login"},
       std::nullopt,
       std::string(kPrompt) + "invalid credential format\n"},
      {"plain HTTP elsewhere, before any prompt",
       {"login", "--url", "http://example.com"},
       kKey,
       "HTTPS is required except on loopback\n"},
      {"origin with a path",
       {"--url", service_.origin() + "/api", "login"},
       kKey,
       "provide a credential-free web origin\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew for each case, so damage done by one cannot show up as a failure of the next.
    writeConfig(before);
    RunOptions o = opts();
    o.stdinData = c.stdinData;
    auto r = runProgram(c.args, o);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(config(), before);
  }
  // The requests are not cleared between cases, so this one check covers the whole loop.
  EXPECT_TRUE(service_.requests().empty());
}

TEST_F(LoginTest, KeyRefusedByTheServiceIsNotSaved) {
  const std::string before = savedAs(service_.origin(), kOldKey);
  writeConfig(before);
  // Takes the place of the fixture's 200 for the same route. The message expected below joins the
  // error code from this body to the status text.
  service_.onReply("GET", "/api/v1/agents",
                   makeReply(401, R"({"error":"invalid_token"})"));
  auto r = runProgram({"login", "--api-key", kKey}, opts());
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.err, "invalid_token: Unauthorized\n");
  EXPECT_EQ(config(), before);
  // The key was really tried, and it was the new one rather than the saved one.
  ASSERT_EQ(service_.requests().size(), 1u);
  EXPECT_EQ(service_.requests()[0].header("authorization"), "Bearer " + kKey);
}

// Without --url the saved origin is reused; the device credential saved
// there survives a login to the same origin and is dropped for another.
TEST_F(LoginTest, DeviceCredentialStaysOnlyWithItsOrigin) {
  // The origin comes from this file alone, as neither the option nor the environment names one for
  // the first login.
  writeConfig(savedAs(service_.origin(), kOldKey, kDeviceKey));
  auto same = runProgram({"login", "--api-key", kKey}, opts());
  ASSERT_EQ(same.exitCode, 0) << same.err;
  EXPECT_EQ(config(), savedAs(service_.origin(), kKey, kDeviceKey));

  // The same server under another spelling is another origin.
  std::string other = "http://localhost:" + std::to_string(service_.port());
  auto moved = runProgram({"login", "--url", other, "--api-key", kKey}, opts());
  ASSERT_EQ(moved.exitCode, 0) << moved.err;
  EXPECT_EQ(config(), savedAs(other, kKey));
  // Both logins reached the same server, so the device credential was dropped because of the
  // origin's spelling and not because another service answered.
  EXPECT_EQ(service_.requests().size(), 2u);
}

// A configuration that does not load is ignored for the origin and
// replaced by the save.
TEST_F(LoginTest, UnloadableConfigurationIsReplaced) {
  writeConfig(R"({"url":"https://saved.example","token":"broken"})");
  RunOptions o = opts();
  o.env["KAVLIN_AGENT_URL"] = service_.origin();
  auto r = runProgram({"login", "--api-key", kKey}, o);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(config(), savedAs(service_.origin(), kKey));
}

TEST_F(LoginTest, LogoutRemovesLocalFilesOnlyAndIsRepeatable) {
  writeConfig(savedAs(service_.origin(), kKey, kDeviceKey));
  writeFile(configPath() + ".pending", "{}");
  // The second pass finds nothing to remove and must still report success in the same words.
  for (int i = 0; i < 2; ++i) {
    auto r = runProgram({"logout"}, opts());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, kLoggedOut);
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(exists(configPath()));
    EXPECT_FALSE(exists(configPath() + ".pending"));
  }
  // A pending file alone goes too; a missing directory is no failure.
  writeFile(configPath() + ".pending", "{}");
  EXPECT_EQ(runProgram({"logout"}, opts()).exitCode, 0);
  EXPECT_FALSE(exists(configPath() + ".pending"));
  RunOptions o = opts();
  o.env["KAVLIN_AGENT_CONFIG"] = home_.file("no/such/dir/config.json");
  EXPECT_EQ(runProgram({"logout"}, o).out, kLoggedOut);
  // The saved file held a device credential too, yet this logout tells the service nothing.
  EXPECT_TRUE(service_.requests().empty());
}

TEST_F(LoginTest, LogoutThatCannotRemoveKeepsThePendingFile) {
  ASSERT_EQ(mkdir(home_.file("cfg").c_str(), 0700), 0);
  // A directory in the file's place makes the removal fail whatever rights the user has. The file
  // inside it would show if the program removed directories as well.
  ASSERT_EQ(mkdir(configPath().c_str(), 0700), 0);
  writeFile(configPath() + "/inside", "x");
  writeFile(configPath() + ".pending", "{}");
  auto r = runProgram({"logout"}, opts());
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(isSystemFailure(
      r.err, "remove " + nativePath(configPath()) + ": ", "is a directory"));
  // Once the configuration could not be removed, the pending file must be left as it was.
  EXPECT_TRUE(exists(configPath() + ".pending"));
  EXPECT_TRUE(exists(configPath() + "/inside"));
}

class LoginPtyTest : public LoginTest {
 protected:
  // The whole environment for the terminal runs, as NAME=value entries. The service's origin comes
  // from here, so no saved file is needed.
  std::vector<std::string> env() const {
    return {"HOME=" + home_.path(), "KAVLIN_AGENT_CONFIG=" + configPath(),
            "KAVLIN_AGENT_URL=" + service_.origin(), "PATH=/usr/bin:/bin"};
  }
};

TEST_F(LoginPtyTest, HiddenPromptNeverEchoesAndRestoresTheTerminal) {
  PtySession s({"login"}, env());
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(s.waitForOutput(kPrompt)) << s.output();
  // Seeing the prompt is not enough: bytes typed before echo is off would be echoed by the
  // terminal and fail the checks below.
  ASSERT_TRUE(s.waitForEchoOff());
  // Spaces around the key, a mistyped byte taken back with the erase key,
  // and Return.
  s.type("  " + kKey.substr(0, 50) + "Q\x7f" + kKey.substr(50) + " \r");
  int status = s.wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << s.output();
  // Characters 4 to 35 are the key's first run of digits. They come before the mistyped Q at 50,
  // so a plain echo would show them unbroken. The second check, from 38 to the end, spans the Q
  // and so finds the key only if it is printed after editing.
  EXPECT_EQ(s.output().find(kKey.substr(4, 32)), std::string::npos)
      << "the key was echoed: " << s.output();
  EXPECT_EQ(s.output().find(kKey.substr(38)), std::string::npos);
  // The line end follows the prompt directly, so not even the spaces or the erased byte left a
  // mark.
  EXPECT_NE(s.output().find(std::string(kPrompt) + "\r\nSigned in. "),
            std::string::npos)
      << testing::PrintToString(s.output());
  EXPECT_TRUE(s.modesRestored());
  EXPECT_EQ(config(), savedAs(service_.origin(), kKey));
}

// Ending the input on an empty line, clearing the line first, or pressing
// the interrupt, quit or suspend key abandons the prompt at once; nothing is
// sent or saved. (A Return after the quit and suspend keys would end the
// line, were they taken as text.)
TEST_F(LoginPtyTest, AbandonedPromptFailsAndRestoresTheTerminal) {
  for (const std::string keys :
       {"\x04", "abc\x15\x04", "abc\x03", "abc\x1c\r", "abc\x1a\r"}) {
    SCOPED_TRACE(testing::PrintToString(keys));
    PtySession s({"login"}, env());
    ASSERT_TRUE(s.started());
    ASSERT_TRUE(s.waitForOutput(kPrompt));
    ASSERT_TRUE(s.waitForEchoOff());
    s.type(keys);
    int status = s.wait();
    // The keys must not act as signals here: the program exits by itself with 2, neither killed
    // nor left stopped.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_NE(s.output().find("could not read credential"), std::string::npos)
        << s.output();
    EXPECT_TRUE(s.modesRestored());
  }
  // The passes share one home and one service, so these checks after the loop cover all five.
  EXPECT_FALSE(exists(configPath()));
  EXPECT_TRUE(service_.requests().empty());
}

// End of input after some text ends the line as Return does.
TEST_F(LoginPtyTest, EndOfInputAfterTextEndsTheLine) {
  PtySession s({"login"}, env());
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(s.waitForOutput(kPrompt));
  ASSERT_TRUE(s.waitForEchoOff());
  // Here one Ctrl-D is enough to submit the key, while on an empty line it abandons the prompt.
  s.type(kKey + "\x04");
  int status = s.wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << s.output();
  EXPECT_NE(s.output().find(std::string(kPrompt) + "\r\nSigned in. "),
            std::string::npos)
      << testing::PrintToString(s.output());
  EXPECT_TRUE(s.modesRestored());
  EXPECT_EQ(config(), savedAs(service_.origin(), kKey));
}

TEST_F(LoginPtyTest, TerminatedAtThePromptStillRestoresTheTerminal) {
  for (int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    PtySession s({"login"}, env());
    ASSERT_TRUE(s.started());
    ASSERT_TRUE(s.waitForOutput(kPrompt));
    ASSERT_TRUE(s.waitForEchoOff());
    // Part of a key is already typed, so the signal arrives in the middle of reading a line.
    s.type(kKey.substr(0, 20));
    s.sendSignal(sig);
    int status = s.wait();
    // The parent must see death by the signal itself, not an ordinary exit code, although the
    // terminal was put back first.
    ASSERT_TRUE(WIFSIGNALED(status)) << s.output();
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_TRUE(s.modesRestored());
  }
  EXPECT_FALSE(exists(configPath()));
}

}  // namespace
}  // namespace testing_kavlin
