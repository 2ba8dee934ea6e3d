// The front end through the real binary: informational requests, option
// errors and routing, with exact streams and exit codes.
#include <gtest/gtest.h>

#include <cstdio>

#include "core/build_info.h"
#include "harness.h"

namespace testing_kavlin {
namespace {

// Runs the real binary with tables of argument lists and compares exit code, stdout and stderr
// exactly. The expected help and skill texts are read from the source tree, and the help text gets
// the built-in default origin put in place of its marker. Most runs use a temporary home directory
// so that the user's own settings cannot affect them. The last test goes through a shell, because
// it has to close or abandon the program's stdout.
std::string helpFixture() {
  std::string text = readFileOr(
      std::string(KAVLIN_SOURCE_DIR) + "/tests/fixtures/help.txt", "");
  auto at = text.find("DEFAULT-ORIGIN");
  // 14 is the length of DEFAULT-ORIGIN. Only the first occurrence is replaced.
  text.replace(at, 14, kavlin::kDefaultOrigin);
  return text;
}

// The --skill output must equal this file byte for byte, so the test reads it instead of keeping a
// copy.
std::string skillFile() {
  return readFileOr(std::string(KAVLIN_SOURCE_DIR) + "/src/commands/SKILL.md",
                    "");
}

// Keeps every test away from a real configuration.
RunOptions isolated(const TempDir& home) {
  // By the XDG convention XDG_CONFIG_HOME takes precedence over .config under HOME, so replacing
  // HOME alone might not be enough.
  RunOptions o;
  o.env["HOME"] = home.path();
  o.env["XDG_CONFIG_HOME"] = home.file("config");
  return o;
}

TEST(CLI, HelpVersionSkill) {
  TempDir home;
  const std::string help = helpFixture();
  ASSERT_FALSE(help.empty());
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // Arguments are judged from left to right: --help before --bogus still prints help, while the
  // reverse order fails in the table further down. Help also wins over an unknown command, and
  // --version ignores the words after it.
  const std::vector<Case> cases = {
      {{}, help},
      {{"help"}, help},
      {{"--help"}, help},
      {{"help", "auth"}, help},
      {{"--url", "U"}, help},
      {{"--url", "U", "help"}, help},
      {{"auth"}, help},
      {{"auth", "help"}, help},
      {{"agents", "-h"}, help},
      {{"agents", "--help"}, help},
      {{"frobnicate", "--help=x"}, help},
      {{"agents", "--help", "--bogus"}, help},
      {{"--version"}, "1.1.0\n"},
      {{"--version", "extra", "words"}, "1.1.0\n"},
      {{"--url", "U", "--version"}, "1.1.0\n"},
      {{"--skill", "--json"}, skillFile()},
  };
  for (const auto& c : cases) {
    auto r = runProgram(c.args, isolated(home));
    EXPECT_EQ(r.exitCode, 0) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.out, c.out) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.err, "") << ::testing::PrintToString(c.args);
  }
}

TEST(CLI, HelpIsTwentyEightLinesWithTheDefaultOrigin) {
  auto r = runProgram({"--help"});
  // Counts newline characters, so the last line must end with one too.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 28);
  EXPECT_NE(
      r.out.find(std::string("login [--url ") + kavlin::kDefaultOrigin + "]\n"),
      std::string::npos);
}

TEST(CLI, FailuresAreOneLineAndExitTwo) {
  TempDir home;
  // A null err means that only the exit code and the empty stdout are checked.
  struct Case {
    std::vector<std::string> args;
    const char* err;
  };
  // An invalid option is reported ahead of an unknown command, as "frobnicate --bogus" shows. A
  // boolean takes its value only after an equals sign, so in "--json false" the word false is a
  // stray argument. The long --wait value guards against overflow: each term is 2^63 ns, and their
  // sum of 2^64 would wrap to 0 in 64 bits, leaving a plausible 5 s.
  const std::vector<Case> cases = {
      {{"--url"}, "invalid command or global option; see --help\n"},
      {{"--url", "U", "--api-key"},
       "invalid command or global option; see --help\n"},
      {{"-h"}, "unknown command; see --help\n"},
      {{"-help"}, "unknown command; see --help\n"},
      {{"frobnicate"}, "unknown command; see --help\n"},
      {{"Agents"}, "unknown command; see --help\n"},
      {{"auth-"}, nullptr},
      {{"agents", "extra"}, "unexpected positional arguments\n"},
      {{"agents", "--", "--json"}, "unexpected positional arguments\n"},
      {{"--json", "agents"}, "unexpected positional arguments\n"},
      {{"-url", "U", "agents"}, "unexpected positional arguments\n"},
      {{"auth", "login", "help"}, "unexpected positional arguments\n"},
      {{"agents", "--json", "false"}, "unexpected positional arguments\n"},
      {{"agents", "--bogus"}, "invalid option; see --help\n"},
      {{"frobnicate", "--bogus"}, "invalid option; see --help\n"},
      {{"agents", "--bogus", "--help"}, "invalid option; see --help\n"},
      {{"agents", "--timeout", "1e3"}, "invalid option; see --help\n"},
      {{"auth", "login", "--wait", "600"}, "invalid option; see --help\n"},
      {{"auth", "finish", "--wait",
        "9223372036854775808ns9223372036854775808ns5s"},
       "invalid option; see --help\n"},
      {{"agents", "--json=maybe"}, "invalid option; see --help\n"},
      {{"agents", "--agent"}, "invalid option; see --help\n"},
  };
  for (const auto& c : cases) {
    auto r = runProgram(c.args, isolated(home));
    EXPECT_EQ(r.exitCode, 2) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.out, "") << ::testing::PrintToString(c.args);
    if (c.err) {
      EXPECT_EQ(r.err, c.err) << ::testing::PrintToString(c.args);
    }
  }
}

TEST(CLI, UnwritableStandardOutputDoesNotChangeTheExitCode) {
  // A closed stdout, and a reader that has gone away (large output into a
  // pipe whose reader exits at once), must not turn success into failure.
  std::string bin;
  for (const auto& part : programUnderTest())
    bin += (bin.empty() ? "" : " ") + part;
  // bash is named because PIPESTATUS is not in plain sh. The single quotes keep the outer shell
  // from expanding the variables. $? is saved at once, before the second command overwrites it,
  // and PIPESTATUS[0] is the program's own exit code rather than that of true.
  std::string script = "bash -c '" + bin + " --help >&- 2>&-; a=$?; " + bin +
                       " --skill | true; echo $a ${PIPESTATUS[0]}'";
  FILE* p = popen(script.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[64] = {};
  // Leaves the last byte of the zeroed buffer alone; the four expected bytes fit easily.
  size_t n = fread(buf, 1, sizeof buf - 1, p);
  pclose(p);
  EXPECT_EQ(std::string(buf, n), "0 0\n");
}

}  // namespace
}  // namespace testing_kavlin
