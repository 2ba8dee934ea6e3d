// Text from the service on a terminal: control characters are shown, not
// obeyed; through a pipe the bytes stay exactly as received, and JSON output
// is the same either way.
#include "core/terminal_text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "fake_service.h"
#include "harness.h"
#include "pty_session.h"

namespace testing_kavlin {
namespace {

TEST(EscapeForTerminal, ControlsAreWrittenOutAndTextIsKept) {
  struct Case {
    std::string in;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"plain text, tabs\tand lines\n", "plain text, tabs\tand lines\n"},
      {"\x1b]0;title\x07", "\\x1b]0;title\\x07"},
      {"\x1b[2J\r\x08\x7f", "\\x1b[2J\\x0d\\x08\\x7f"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"\x01\x1f ~", "\\x01\\x1f ~"},
      // C1 controls in UTF-8: CSI, the string terminator, U+0080.
      {"\xc2\x9b"
       "31m\xc2\x9c\xc2\x80",
       "\\u009b31m\\u009c\\u0080"},
      // The first characters after C1 and other scripts are kept.
      {"\xc2\xa0\xc3\xa9\xe2\x80\x93\xf0\x9f\x98\x80",
       "\xc2\xa0\xc3\xa9\xe2\x80\x93\xf0\x9f\x98\x80"},
      // Bytes outside valid UTF-8, which a byte-reading terminal may take
      // as C1 controls.
      {"\x9b"
       "2J\xff\xc2",
       "\\x9b2J\\xff\\xc2"},
      {"\xe0\x80\x9b\xed\xa0\x80", "\\xe0\\x80\\x9b\\xed\\xa0\\x80"},
      {"back\\slash \\x1b", "back\\slash \\x1b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kavlin::escapeForTerminal(c.in), c.shown)
        << ::testing::PrintToString(c.in);
  }
}

TEST(EscapeForTerminal, OnlyTerminalsGetTheEscapedForm) {
  const std::string text = "a\x1b[31mb\xc2\x9b\n";
  kavlin::StringOutput pipe;
  kavlin::writeServiceText(pipe, text);
  EXPECT_EQ(pipe.data, text);
  kavlin::StringOutput terminal;
  terminal.terminal = true;
  kavlin::writeServiceText(terminal, text);
  EXPECT_EQ(terminal.data, "a\\x1b[31mb\\u009b\n");
}

// The service's texts hold a window title, a screen clear, a colour change
// and a C1 control sequence introducer.
class HostileText : public ::testing::Test {
 protected:
  void SetUp() override {
    svc.onReply(
        "GET", "/api/v1/agents",
        makeReply(200,
                  R"({"agents":[{"id":"a1","name":"x\u001b]0;pwned\u0007y",)"
                  R"("mission_state":"idle\u009b2J"}]})"));
    svc.onStream("GET", "/api/v1/agents/a1/events",
                 [this](const Recorded&, StreamWriter& w) {
                   if (++connections > 1) return;
                   w.write(
                       "event: message\ndata: {\"event_id\":\"e1\","
                       "\"request_id\":\"r1\",\"text\":\"a\\u001b[2Jb\\tc\","
                       "\"type\":\"progress\"}\n\n"
                       "event: message\ndata: {\"event_id\":\"e2\","
                       "\"request_id\":\"r1\",\"text\":\"d\xc2\x9b"
                       "31me\",\"type\":\"progress\"}\n\n");
                 });
    svc.onReply("GET", "/api/v1/agents/a1/requests/r1",
                makeReply(200, R"({"request":{"state":"completed",)"
                               R"("reply":"done\r\u001b[31m"}})"));
  }
  std::vector<std::string> envList() const {
    return {"HOME=" + home.path(), "KAVLIN_AGENT_CONFIG=" + home.file("c.json"),
            "KAVLIN_AGENT_URL=" + svc.origin(),
            "KAVLIN_AGENT_API_KEY=" + kTestKey, "PATH=/usr/bin:/bin"};
  }
  RunOptions opts() const {
    RunOptions o;
    for (const auto& kv : envList()) {
      auto eq = kv.find('=');
      o.env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    return o;
  }
  // What the program wrote to the terminal, with the terminal's own CR LF
  // line ends turned back into LF.
  std::string onTerminal(const std::vector<std::string>& args) {
    PtySession s(args, envList());
    EXPECT_TRUE(s.started());
    int status = s.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << s.output();
    std::string out = s.output();
    for (size_t at; (at = out.find("\r\n")) != std::string::npos;) {
      out.replace(at, 2, "\n");
    }
    return out;
  }

  TempDir home;
  FakeService svc;
  std::atomic<int> connections{0};
};

const std::vector<std::string> kFollow = {
    "events", "--agent", "a1", "--request-id", "r1", "--follow"};

TEST_F(HostileText, PipesGetTheExactBytes) {
  auto agents = runProgram({"agents"}, opts());
  EXPECT_EQ(agents.exitCode, 0) << agents.err;
  EXPECT_EQ(agents.out,
            "a1\tx\x1b]0;pwned\x07y\tidle\xc2\x9b"
            "2J\n");
  auto follow = runProgram(kFollow, opts());
  EXPECT_EQ(follow.exitCode, 0) << follow.err;
  EXPECT_EQ(follow.out,
            "a\x1b[2Jb\tc\n"
            "d\xc2\x9b"
            "31me\n"
            "done\r\x1b[31m\n");
}

TEST_F(HostileText, TerminalsSeeControlsWrittenOut) {
  EXPECT_EQ(onTerminal({"agents"}),
            "a1\tx\\x1b]0;pwned\\x07y\tidle\\u009b2J\n");
  const std::string followed = onTerminal(kFollow);
  EXPECT_EQ(followed,
            "a\\x1b[2Jb\tc\n"
            "d\\u009b31me\n"
            "done\\x0d\\x1b[31m\n");
  EXPECT_EQ(followed.find('\x1b'), std::string::npos);
}

TEST_F(HostileText, JsonOutputIsTheSameOnATerminal) {
  auto piped = runProgram({"agents", "--json"}, opts());
  ASSERT_EQ(piped.exitCode, 0) << piped.err;
  EXPECT_EQ(onTerminal({"agents", "--json"}), piped.out);
}

}  // namespace
}  // namespace testing_kavlin
