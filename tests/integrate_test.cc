// integrate through the real binary: skill files under a fake home, the
// WorkBuddy import ZIP checked by independent readers and byte by byte.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <utime.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "harness.h"

namespace testing_kavlin {
namespace {

// The text goes into packageLine's JSON as it stands, so it must hold no quote, backslash or
// control character that JSON would escape.
constexpr const char* kNextStep =
    "Import this ZIP in WorkBuddy skills, enable it, then start a new task; "
    "or use --skills-dir for the confirmed version's directory.";

// Runs the program once, on the first call, and keeps its output for the rest of the test process.
// Callers get a copy, so DifferingFileIsNeverOverwritten may change its last byte. The exit status
// isn't looked at: a failed run could leave the text empty, which
// AllInstallsCodexAndClaudeAndExportsPackage rules out.
std::string skillDocument() {
  static const std::string doc = runProgram({"--skill"}).out;
  return doc;
}

// The lines name paths as the program spells them (nativePath).
std::string installedLine(const std::string& client, const std::string& path) {
  // The whole line is fixed, key order and newline included, so tests can join several and compare
  // them with all of stdout. Such a comparison also checks the order of the clients and that
  // nothing else was printed.
  return "{\"client\":\"" + client +
         "\",\"client_discovery\":\"requires_new_session\",\"path\":\"" +
         nativeJsonPath(path) + "\",\"skill_installed\":true}\n";
}

// Exporting a package isn't an installation: the line carries skill_installed false and names
// import_package where installedLine has path.
std::string packageLine(const std::string& path) {
  return "{\"client\":\"workbuddy\",\"import_package\":\"" +
         nativeJsonPath(path) + "\",\"next_step\":\"" + kNextStep +
         "\",\"skill_installed\":false}\n";
}

// Permission bits with setuid, setgid and sticky, the file type masked off. lstat doesn't follow
// links, so a symbolic link in place of the file would show its own mode. A missing path gives 0,
// which matches no mode the tests expect.
unsigned modeOf(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// The exit status of a shell command with its output discarded.
int shell(const std::string& cmd) {
  // The redirection is added at the end of the text, so it covers one simple command, not a list
  // joined with ';'. A command that didn't exit normally gives -1, which never equals the 0
  // callers want; a tool that isn't installed gives the shell's 127 and fails the test too.
  int rc = std::system((cmd + " >/dev/null 2>&1").c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Each byte passes through unsigned char first, as a signed char of 0x80 or more would spread its
// sign over the higher bits. The bytes 50 4b 03 04 give 0x04034b50. The caller must make sure that
// at + 3 is inside the string.
uint32_t le32(const std::string& b, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

// As le32, for two bytes: 08 00 gives 8. The caller must make sure that at + 1 is inside the
// string.
uint16_t le16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) |
                               static_cast<unsigned char>(b[at + 1]) << 8);
}

// GoogleTest builds a new fixture for each test, so each starts with an empty home in a temporary
// directory of its own. Runs within one test share that home, and several tests build on what an
// earlier run left there.
class IntegrateTest : public ::testing::Test {
 protected:
  // The mask is saved before the assertion that can fail, because TearDown runs even after a
  // failed SetUp and puts back whatever oldMask_ holds. The mask belongs to the whole process and
  // would otherwise leak into later tests.
  void SetUp() override {
    // Modes are checked exactly, so the creation mask must be known; zero
    // shows the modes the program asks for.
    oldMask_ = umask(0);
    home_ = tmp_.file("home");
    ASSERT_EQ(mkdir(home_.c_str(), 0700), 0);
  }
  void TearDown() override { umask(oldMask_); }

  // Puts "integrate" before the arguments and runs in the temporary directory, which is where
  // relative paths such as "d" or "a/wb" end up. Both parameters are copies, so callers' lists
  // stay unchanged.
  RunResult run(std::vector<std::string> args,
                std::map<std::string, std::string> env = {}) {
    // emplace leaves an existing key alone, so a test that passes its own HOME would keep it.
    env.emplace("HOME", home_);
    args.insert(args.begin(), "integrate");
    RunOptions o;
    o.env = env;
    o.cwd = tmp_.path();
    return runProgram(args, o);
  }

  std::string codexFile() const {
    return home_ + "/.agents/skills/kavlin-agent/SKILL.md";
  }
  std::string claudeFile() const {
    return home_ + "/.claude/skills/kavlin-agent/SKILL.md";
  }
  // The place used when XDG_CACHE_HOME isn't set; PackageGoesToTheUserCacheDirectory covers the
  // other case.
  std::string packageFile() const {
    return home_ + "/.cache/kavlin-agent/workbuddy-kavlin-agent.zip";
  }

  TempDir tmp_;
  std::string home_;
  mode_t oldMask_ = 0;
};

TEST_F(IntegrateTest, AllInstallsCodexAndClaudeAndExportsPackage) {
  auto r = run({});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, installedLine("codex", codexFile()) +
                       installedLine("claude", claudeFile()) +
                       packageLine(packageFile()));
  // Without this, two empty strings would pass the comparisons below.
  ASSERT_FALSE(skillDocument().empty());
  EXPECT_EQ(readFileOr(codexFile(), ""), skillDocument());
  EXPECT_EQ(readFileOr(claudeFile(), ""), skillDocument());

  // The mask is zero, so these are the very modes the program asked for: 0644 for skill files,
  // 0755 for directories and 0666 for the package, which a user's own mask then narrows.
  if (unixModes()) {
    EXPECT_EQ(modeOf(codexFile()), 0644u);
    EXPECT_EQ(modeOf(claudeFile()), 0644u);
    for (const char* dir :
         {"/.agents", "/.agents/skills", "/.agents/skills/kavlin-agent",
          "/.claude/skills", "/.cache", "/.cache/kavlin-agent"}) {
      EXPECT_EQ(modeOf(home_ + dir), 0755u) << dir;
    }
    EXPECT_EQ(modeOf(packageFile()), 0666u);
  }
  // The full listing also shows that no temporary file stays beside the package.
  EXPECT_EQ(listDir(home_ + "/.cache/kavlin-agent"),
            std::vector<std::string>{"workbuddy-kavlin-agent.zip"});
}

TEST_F(IntegrateTest, RerunKeepsIdenticalFilesAndRewritesPackage) {
  ASSERT_EQ(run({}).exitCode, 0);
  // Backdate the installed files: a rewrite would move the time forward.
  struct utimbuf old {
    1000000000, 1000000000
  };
  ASSERT_EQ(utime(codexFile().c_str(), &old), 0);
  ASSERT_EQ(utime(claudeFile().c_str(), &old), 0);
  ASSERT_EQ(utime(packageFile().c_str(), &old), 0);
  std::string firstPackage = readFileOr(packageFile(), "");
  // chmod leaves the modification time alone, so the backdating above still holds. The odd mode
  // shows below that an identical file keeps its permissions as well as its contents.
  ASSERT_EQ(chmod(codexFile().c_str(), 0600), 0);

  auto r = run({"--client", "all"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, installedLine("codex", codexFile()) +
                       installedLine("claude", claudeFile()) +
                       packageLine(packageFile()));
  struct stat st {};
  ASSERT_EQ(stat(codexFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1000000000);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(stat(claudeFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1000000000);
  ASSERT_EQ(stat(packageFile().c_str(), &st), 0);
  // Only the package moves on from the old time, so it was written again, while its equal bytes
  // show that the archive holds nothing that changes from run to run.
  EXPECT_NE(st.st_mtime, 1000000000);
  EXPECT_EQ(readFileOr(packageFile(), ""), firstPackage);
}

TEST_F(IntegrateTest, SingleClients) {
  auto codex = run({"--client", "codex"});
  ASSERT_EQ(codex.exitCode, 0) << codex.err;
  EXPECT_EQ(codex.out, installedLine("codex", codexFile()));
  // Home is listed after each run, so the list grows by one directory per client and shows that no
  // run touched another client's place.
  EXPECT_EQ(listDir(home_), std::vector<std::string>{".agents"});

  // One dash and '=' must be taken like "--client claude".
  auto claude = run({"-client=claude"});
  ASSERT_EQ(claude.exitCode, 0) << claude.err;
  EXPECT_EQ(claude.out, installedLine("claude", claudeFile()));
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces; a list of one needs none.
  EXPECT_EQ(listDir(home_), (std::vector<std::string>{".agents", ".claude"}));

  auto workbuddy = run({"--client", "workbuddy"});
  ASSERT_EQ(workbuddy.exitCode, 0) << workbuddy.err;
  EXPECT_EQ(workbuddy.out, packageLine(packageFile()));
  EXPECT_EQ(listDir(home_),
            (std::vector<std::string>{".agents", ".cache", ".claude"}));
}

TEST_F(IntegrateTest, PackageGoesToTheUserCacheDirectory) {
  std::string cache = tmp_.file("cache");
  auto r = run({"--client", "workbuddy"}, {{"XDG_CACHE_HOME", cache}});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::string pkg = cache + "/kavlin-agent/workbuddy-kavlin-agent.zip";
  EXPECT_EQ(r.out, packageLine(pkg));
  EXPECT_TRUE(exists(pkg));
  EXPECT_FALSE(exists(home_ + "/.cache"));
}

// With --skills-dir, WorkBuddy gets an installed file instead of a package. Used without --client,
// the option changes WorkBuddy alone, and the other two still install under home.
TEST_F(IntegrateTest, SkillsDirSelectsWorkBuddyDirectory) {
  std::string dir = tmp_.file("wb-skills");
  auto one = run({"--client", "workbuddy", "--skills-dir", nativePath(dir)});
  ASSERT_EQ(one.exitCode, 0) << one.err;
  std::string file = dir + "/kavlin-agent/SKILL.md";
  EXPECT_EQ(one.out, installedLine("workbuddy", file));
  EXPECT_EQ(readFileOr(file, ""), skillDocument());
  if (unixModes()) {
    EXPECT_EQ(modeOf(file), 0644u);
  }
  EXPECT_TRUE(listDir(home_).empty()) << "no package, nothing under home";

  auto all = run({"--skills-dir=" + nativePath(dir)});
  ASSERT_EQ(all.exitCode, 0) << all.err;
  EXPECT_EQ(all.out, installedLine("codex", codexFile()) +
                         installedLine("claude", claudeFile()) +
                         installedLine("workbuddy", file));
  EXPECT_FALSE(exists(home_ + "/.cache"));
}

TEST_F(IntegrateTest, RelativeSkillsDirStaysRelativeAndClean) {
  // The path is cleaned as text: "./" and the doubled slash go, "b/.." cancels out, and "a/wb" is
  // left. Nothing has made a/b beforehand, and the printed path stays relative.
  auto r = run({"--client", "workbuddy", "--skills-dir", "./a//b/../wb/"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, installedLine("workbuddy", "a/wb/kavlin-agent/SKILL.md"));
  EXPECT_EQ(readFileOr(tmp_.file("a/wb/kavlin-agent/SKILL.md"), ""),
            skillDocument());
}

TEST_F(IntegrateTest, RejectedArgumentsWriteNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--client", "Codex"}, "client must be codex, claude, workbuddy or all"},
      {{"--client", "cursor"},
       "client must be codex, claude, workbuddy or all"},
      {{"--client", ""}, "client must be codex, claude, workbuddy or all"},
      {{"--client", "codex", "--skills-dir", "d"},
       "--skills-dir selects WorkBuddy only"},
      {{"--client", "claude", "--skills-dir", "d"},
       "--skills-dir selects WorkBuddy only"},
  };
  for (const auto& c : cases) {
    auto r = run(c.args);
    // In every case args[1] is the client's name, which tells the cases apart in a failure
    // message.
    EXPECT_EQ(r.exitCode, 2) << c.args[1];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.message + "\n");
    // All cases share one home, so a single stray write would also fail the cases after it.
    EXPECT_TRUE(listDir(home_).empty());
    EXPECT_FALSE(exists(tmp_.file("d")));
  }
}

TEST_F(IntegrateTest, DifferingFileIsNeverOverwritten) {
  writeFile(claudeFile(), "my own skill\n");
  auto r = run({});
  EXPECT_EQ(r.exitCode, 2);
  // Clients run in the order codex, claude, workbuddy, and the first failure ends the command.
  // Codex was done before the conflict, so its line and file stay.
  EXPECT_EQ(r.out, installedLine("codex", codexFile()));
  EXPECT_EQ(r.err, "skill conflict at " + nativePath(claudeFile()) +
                       "; existing file preserved\n");
  EXPECT_EQ(readFileOr(claudeFile(), ""), "my own skill\n");
  EXPECT_FALSE(exists(home_ + "/.cache")) << "later clients are skipped";

  // Same length, one byte different: still a conflict.
  std::string doc = skillDocument();
  // Keeping the length shows that contents are compared, not just sizes. The first run installed
  // this file, so the changed copy replaces a good one.
  doc.back() = ' ';
  writeFile(codexFile(), doc);
  auto again = run({"--client", "codex"});
  EXPECT_EQ(again.exitCode, 2);
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(again.err, "skill conflict at " + nativePath(codexFile()) +
                           "; existing file preserved\n");
  EXPECT_EQ(readFileOr(codexFile(), ""), doc);
}

TEST_F(IntegrateTest, UnreadableInstalledFileFailsWithItsOwnError) {
  // A directory where the skill file belongs: not "not found", not a
  // conflict, and left as it is.
  ASSERT_EQ(mkdir((home_ + "/.agents").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((home_ + "/.agents/skills").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((home_ + "/.agents/skills/kavlin-agent").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(codexFile().c_str(), 0755), 0);
  auto r = run({});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.out, "");
  // Needed before the next check: on an empty string find gives npos and size() - 1 wraps to the
  // same value, so the two would be equal.
  ASSERT_FALSE(r.err.empty());
  // The first newline is also the last character, so the error is exactly one line.
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  EXPECT_EQ(r.err.find("skill conflict"), std::string::npos) << r.err;
  EXPECT_TRUE(listDir(codexFile()).empty());
  EXPECT_FALSE(exists(home_ + "/.claude"));
}

TEST_F(IntegrateTest, PlatformFailuresEndTheCommand) {
  // The cache directory cannot be created: lines already written stay.
  writeFile(tmp_.file("cache-file"), "x");
  // The cache path is a regular file, so no directory can be made beneath it. WorkBuddy comes
  // last, so both other lines are already out.
  auto cache = run({}, {{"XDG_CACHE_HOME", tmp_.file("cache-file")}});
  EXPECT_EQ(cache.exitCode, 2);
  EXPECT_EQ(cache.out, installedLine("codex", codexFile()) +
                           installedLine("claude", claudeFile()));
  EXPECT_FALSE(cache.err.empty());

  // A directory where the package belongs cannot be truncated.
  ASSERT_EQ(mkdir((home_ + "/.cache").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((home_ + "/.cache/kavlin-agent").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(packageFile().c_str(), 0755), 0);
  auto pkg = run({"--client", "workbuddy"});
  EXPECT_EQ(pkg.exitCode, 2);
  EXPECT_EQ(pkg.out, "");
  EXPECT_FALSE(pkg.err.empty());

  // A skills directory under a regular file cannot be created.
  auto dir = run({"--client", "workbuddy", "--skills-dir",
                  nativePath(tmp_.file("cache-file") + "/sub")});
  EXPECT_EQ(dir.exitCode, 2);
  EXPECT_EQ(dir.out, "");
  EXPECT_FALSE(dir.err.empty());
}

// Calls runProgram itself, because run() would fill in HOME. The second case needs no home for its
// target directory and must fail all the same.
TEST_F(IntegrateTest, MissingHomeFailsBeforeAnyClient) {
  std::string dir = tmp_.file("wb");
  // args is a copy, as the elements of a braced list are const and "integrate" has to be inserted.
  for (auto args :
       {std::vector<std::string>{},
        std::vector<std::string>{"--client", "workbuddy", "--skills-dir",
                                 nativePath(dir)}}) {
    args.insert(args.begin(), "integrate");
    RunOptions o;
    o.cwd = tmp_.path();
    // With the cache directory given, a missing cache path can't be the cause of the failure.
    o.env["XDG_CACHE_HOME"] = tmp_.file("cache");
    auto r = runProgram(args, o);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(r.err.empty());
    EXPECT_FALSE(exists(dir));
    EXPECT_FALSE(exists(tmp_.file("cache")));
  }
}

TEST_F(IntegrateTest, PackageIsAValidZipHoldingTheSkill) {
  ASSERT_EQ(run({"--client", "workbuddy"}).exitCode, 0);
  const std::string pkg = packageFile();
  const std::string doc = skillDocument();
  writeFile(tmp_.file("expected.md"), doc);

  // Independent readers: Python's zipfile (CRC checked by testzip and by
  // read) and unzip's own test.
  writeFile(tmp_.file("check.py"),
            "import sys, zipfile\n"
            "z = zipfile.ZipFile(sys.argv[1])\n"
            "assert z.testzip() is None\n"
            "infos = z.infolist()\n"
            "assert [i.filename for i in infos] == ['kavlin-agent/SKILL.md']\n"
            "i = infos[0]\n"
            "assert i.compress_type == zipfile.ZIP_DEFLATED\n"
            "assert i.date_time == (1980, 0, 0, 0, 0, 0), i.date_time\n"
            "assert i.extra == b'' and i.comment == b'' and z.comment == b''\n"
            "assert i.external_attr == 0\n"
            "assert z.read(i) == open(sys.argv[2], 'rb').read()\n");
  EXPECT_EQ(shell("python3 " + tmp_.file("check.py") + " " + pkg + " " +
                  tmp_.file("expected.md")),
            0);
  EXPECT_EQ(shell("unzip -tq " + pkg), 0);

  // The bytes themselves: one local header, one central entry, end record.
  std::string b = readFileOr(pkg, "");
  const std::string name = "kavlin-agent/SKILL.md";
  // The smallest size for one entry: fixed parts of 30, 46 and 22 bytes and the 21-byte name
  // twice, 140 in all. The fixed offsets below rely on it.
  ASSERT_GE(b.size(), 30u + name.size() + 46u + name.size() + 22u);
  uint32_t crc =
      static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(doc.data()),
                                  static_cast<uInt>(doc.size())));

  ASSERT_EQ(le32(b, 0), 0x04034b50u);
  EXPECT_EQ(le16(b, 8), 8) << "Deflate";
  EXPECT_EQ(le16(b, 10), 0) << "DOS time";
  EXPECT_EQ(le16(b, 12), 0) << "DOS date";
  uint16_t flags = le16(b, 6);
  // Bit 3 says that the CRC and sizes follow the data in a descriptor, so the local header's own
  // fields count only when it is clear.
  if ((flags & 0x8) == 0) {
    EXPECT_EQ(le32(b, 14), crc);
    EXPECT_EQ(le32(b, 22), doc.size());
  }
  EXPECT_EQ(le16(b, 26), name.size());
  EXPECT_EQ(le16(b, 28), 0) << "local extra field";
  EXPECT_EQ(b.substr(30, name.size()), name);
  uint32_t compressed = le32(b, 18);

  // The end record is 22 bytes only when the archive comment is empty; with a comment this offset
  // would miss the signature.
  size_t end = b.size() - 22;
  ASSERT_EQ(le32(b, end), 0x06054b50u);
  EXPECT_EQ(le16(b, end + 8), 1) << "entries on this disk";
  EXPECT_EQ(le16(b, end + 10), 1) << "entries in total";
  EXPECT_EQ(le16(b, end + 20), 0) << "archive comment";
  uint32_t dirSize = le32(b, end + 12);
  uint32_t dirOffset = le32(b, end + 16);
  // The directory ends right where the end record starts, and its size is that of one entry
  // without extra field or comment: 46 + 21 = 67.
  EXPECT_EQ(dirOffset + dirSize, end);
  EXPECT_EQ(dirSize, 46u + name.size());

  size_t c = dirOffset;
  ASSERT_EQ(le32(b, c), 0x02014b50u);
  // The high byte names the system whose attributes the entry carries: 0x0014 gives 0, while
  // 0x0314 would give 3, Unix.
  EXPECT_EQ(le16(b, c + 4) >> 8, 0) << "made by MS-DOS: no Unix mode";
  EXPECT_EQ(le16(b, c + 10), 8);
  EXPECT_EQ(le16(b, c + 12), 0);
  EXPECT_EQ(le16(b, c + 14), 0);
  EXPECT_EQ(le32(b, c + 16), crc);
  EXPECT_EQ(le32(b, c + 20), compressed);
  EXPECT_EQ(le32(b, c + 24), doc.size());
  EXPECT_EQ(le16(b, c + 28), name.size());
  EXPECT_EQ(le16(b, c + 30), 0) << "central extra field";
  EXPECT_EQ(le16(b, c + 32), 0) << "entry comment";
  EXPECT_EQ(le32(b, c + 38), 0u) << "external attributes";
  EXPECT_EQ(le32(b, c + 42), 0u) << "local header offset";
  EXPECT_EQ(b.substr(c + 46, name.size()), name);
  // Nothing but the local header, its data and the directory.
  size_t descriptor = (flags & 0x8) ? 16 : 0;
  // With bit 3 clear and 500 compressed bytes, the directory must start at 30 + 21 + 500 = 551.
  EXPECT_EQ(30 + name.size() + compressed + descriptor, dirOffset);
}

}  // namespace
}  // namespace testing_kavlin
