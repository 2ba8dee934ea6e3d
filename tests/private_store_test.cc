// The private file store and the POSIX file facilities under it, on real
// files in a temp directory. Failures part way through a save are forced in
// a child process (file size limit, immutable target) so the parent can
// check what was left on disk.
#include "store/private_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <set>
#include <string>
#include <vector>

#if defined(__linux__)
#include <linux/fs.h>
#endif

#include "harness.h"
#include "platform/platform.h"

namespace kavlin {
namespace {

using testing_kavlin::exists;
using testing_kavlin::listDir;
using testing_kavlin::readFileOr;
using testing_kavlin::TempDir;
using testing_kavlin::writeFile;

// Uses lstat, so a link reports its own mode and not its target's. The mask keeps the setuid,
// setgid and sticky bits, so comparing with 0600 also fails if one of those is set. A path that
// cannot be examined gives 0, which no expected mode here equals.
unsigned modeOf(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Runs `body` in a forked child and returns what it wrote to `report`.
std::string inChild(const std::function<std::string()>& body) {
  // The pipe is the way back for the result, because a forked child changes its own copy of
  // memory. Resource limits and signal settings made in `body` end with the child and do not
  // affect later tests.
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string r = body();
    (void)!write(fds[1], r.data(), r.size());
    // Leaves without running exit handlers or flushing stdio buffers copied from the parent, which
    // would print pending test output twice.
    _exit(0);
  }
  // The parent's write end has to go before the read loop; while it stays open, read never reports
  // end of file and the loop hangs.
  close(fds[1]);
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
  close(fds[0]);
  int status = 0;
  // Reaps after the pipe is drained. Waiting first could deadlock with a child blocked on a full
  // pipe.
  waitpid(pid, &status, 0);
  return out;
}

std::string errorOf(const Result<void>& r) {
  return r ? "ok" : r.error().message();
}

const JsonRecord kRecord = {
    {"url", "https://a.example"}, {"token", "t<&>"}, {"n", 3}};
const std::string kRecordBytes =
    R"({"url":"https://a.example","token":"t\u003c\u0026\u003e","n":3})";

TEST(PrivateStore, SaveCreatesPrivateParentsAndLeavesOneFile) {
  TempDir tmp;
  std::string dir = tmp.file("a/b/c");
  std::string path = dir + "/config.json";
  ASSERT_TRUE(savePrivateJSON(path, kRecord));
  // The second save replaces an existing file, so the listing below covers both creating and
  // overwriting, and would show a temporary left by either.
  ASSERT_TRUE(savePrivateJSON(path, kRecord));
  EXPECT_EQ(readFileOr(path, ""), kRecordBytes);
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(modeOf(dir), 0700u);
  // Parents created on the way are private too, not just the directory that holds the file.
  EXPECT_EQ(modeOf(tmp.file("a")), 0700u);
  EXPECT_EQ(listDir(dir), std::vector<std::string>{"config.json"});
}

TEST(PrivateStore, SaveMakesAnExistingDirectoryPrivateAgain) {
  TempDir tmp;
  std::string dir = tmp.file("shared");
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  // mkdir's mode is cut by the umask, so chmod sets the loose bits for certain. With a umask of
  // 022, mkdir alone could not give 0757.
  ASSERT_EQ(chmod(dir.c_str(), 0757), 0);
  writeFile(dir + "/config.json", "old");
  ASSERT_EQ(chmod((dir + "/config.json").c_str(), 0644), 0);
  ASSERT_TRUE(savePrivateJSON(dir + "/config.json", kRecord));
  EXPECT_EQ(modeOf(dir), 0700u);
  EXPECT_EQ(modeOf(dir + "/config.json"), 0600u);
}

TEST(PrivateStore, RefusesLinkedDirectoryAndNonRegularTargets) {
  TempDir tmp;
  std::string real = tmp.file("real");
  ASSERT_EQ(mkdir(real.c_str(), 0700), 0);
  ASSERT_EQ(symlink(real.c_str(), tmp.file("link").c_str()), 0);
  // The link's target is a 0700 directory that would do by itself, so the refusal is due to the
  // link. The empty listing then shows that nothing was written through it.
  EXPECT_EQ(errorOf(savePrivateJSON(tmp.file("link/config.json"), kRecord)),
            "invalid configuration directory");
  EXPECT_TRUE(listDir(real).empty());

  // A file standing where the directory should be cannot be made into one.
  writeFile(tmp.file("plain"), "x");
  EXPECT_EQ(errorOf(savePrivateJSON(tmp.file("plain/config.json"), kRecord)),
            "could not create private configuration directory");

  std::string victim = tmp.file("victim");
  writeFile(victim, "keep");
  ASSERT_EQ(mkdir(tmp.file("real/asdir").c_str(), 0700), 0);
  ASSERT_EQ(symlink(victim.c_str(), tmp.file("real/aslink").c_str()), 0);
  ASSERT_EQ(mkfifo(tmp.file("real/asfifo").c_str(), 0600), 0);
  // Renaming over the link or the pipe would succeed and silently replace it, so the save has to
  // check the target's type itself. The unchanged victim and the exact listing afterwards show
  // that no target was touched and no temporary stayed behind.
  for (const char* name : {"asdir", "aslink", "asfifo"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(errorOf(savePrivateJSON(real + "/" + name, kRecord)),
              "refusing non-regular configuration");
  }
  EXPECT_EQ(readFileOr(victim, ""), "keep");
  EXPECT_EQ(listDir(real),
            (std::vector<std::string>{"asdir", "asfifo", "aslink"}));
}

TEST(PrivateStore, FailedWriteKeepsOldContentAndRemovesTemporary) {
  TempDir tmp;
  std::string path = tmp.file("config.json");
  writeFile(path, "previous");
  std::string result = inChild([&] {
    // Past this size every write fails with EFBIG instead of a signal.
    std::signal(SIGXFSZ, SIG_IGN);
    // Kept below the length of kRecordBytes, so the record cannot be written whole. The limit
    // applies to regular files, so the child can still report through its pipe.
    rlimit lim{16, 16};
    setrlimit(RLIMIT_FSIZE, &lim);
    return errorOf(savePrivateJSON(path, kRecord));
  });
  EXPECT_EQ(result, "could not write private configuration");
  EXPECT_EQ(readFileOr(path, ""), "previous");
  EXPECT_EQ(listDir(tmp.path()), std::vector<std::string>{"config.json"});
}

TEST(PrivateStore, FailedRenameKeepsOldContentAndRemovesTemporary) {
#if defined(__linux__)
  TempDir tmp;
  std::string path = tmp.file("config.json");
  writeFile(path, "previous");
  // The descriptor stays open across the save because the same one is used to clear the flag
  // afterwards.
  int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  int flags = 0;
  // An immutable target refuses the rename even to root; needs the
  // capability and a file system that has the flag.
  if (ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0 ||
      (flags |= FS_IMMUTABLE_FL, ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0)) {
    close(fd);
    GTEST_SKIP() << "cannot make a file immutable here";
  }
  auto r = savePrivateJSON(path, kRecord);
  // The flag is cleared before the first assertion. ASSERT_FALSE returns from the test on failure,
  // and a file still immutable could not be deleted with the temp directory.
  flags &= ~FS_IMMUTABLE_FL;
  ioctl(fd, FS_IOC_SETFLAGS, &flags);
  close(fd);
  ASSERT_FALSE(r);
  // The temporary's name ends in a part the test cannot predict, so the message is matched by its
  // beginning and its end.
  EXPECT_TRUE(
      r.error().message().starts_with("rename " + tmp.path() + "/.credential-"))
      << r.error().message();
  EXPECT_TRUE(
      r.error().message().ends_with(" " + path + ": operation not permitted"))
      << r.error().message();
  EXPECT_EQ(readFileOr(path, ""), "previous");
  EXPECT_EQ(listDir(tmp.path()), std::vector<std::string>{"config.json"});
#else
  GTEST_SKIP() << "immutable files are a Linux facility";
#endif
}

// Every read of the target while another process keeps replacing it sees
// one whole version, never a mix or an empty file.
TEST(PrivateStore, ConcurrentReaderSeesOnlyWholeVersions) {
  TempDir tmp;
  std::string path = tmp.file("config.json");
  // The versions differ in length and letter. A file cut short or caught empty would not parse,
  // and readPrivateJSON would then fail inside the loop. Both fit in the 16384 bytes that a read
  // accepts.
  const JsonRecord a = {{"v", std::string(3000, 'a')}};
  const JsonRecord b = {{"v", std::string(5000, 'b')}};
  ASSERT_TRUE(savePrivateJSON(path, a));
  pid_t pid = fork();
  if (pid == 0) {
    // Starts with `b`, since 0 % 2 is 0, so the first save already changes what the parent wrote.
    // A failed save ends the child with status 1, which the parent checks after the loop.
    for (int i = 0; i < 60; ++i) {
      if (!savePrivateJSON(path, i % 2 ? a : b)) _exit(1);
    }
    _exit(0);
  }
  std::set<std::string> seen;
  int status = 0;
  // With WNOHANG, waitpid returns 0 while the child runs, so reading goes on as long as there is a
  // writer. The call that ends the loop also reaps the child and fills in status.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    auto v = readPrivateJSON(path);
    ASSERT_TRUE(v) << v.error().message();
    seen.insert(getString(*v, "v").substr(0, 1));
  }
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(seen.count("a") || seen.count("b"));
  EXPECT_EQ(listDir(tmp.path()), std::vector<std::string>{"config.json"});
}

TEST(PrivateStore, ReadPassesNotFoundThroughUnchanged) {
  TempDir tmp;
  auto missing = readPrivateJSON(tmp.file("none.pending"));
  ASSERT_FALSE(missing);
  // A missing file keeps its own error instead of the general "could not read" message, so a
  // caller can tell "nothing stored" from "stored but unusable".
  EXPECT_TRUE(missing.error().isNotFound());
  EXPECT_EQ(missing.error().message(), "lstat " + tmp.file("none.pending") +
                                           ": no such file or directory");
  // A missing parent directory counts as not found as well.
  auto underMissingDir = readPrivateJSON(tmp.file("nodir/x.pending"));
  ASSERT_FALSE(underMissingDir);
  EXPECT_TRUE(underMissingDir.error().isNotFound());
}

TEST(PrivateStore, ReadAcceptsOnlyPrivateRegularFilesUpToTheLimit) {
  TempDir tmp;
  std::string body = R"({"device":"d","extra":{"x":1},"interval":5})";
  // Trailing spaces are valid JSON whitespace, so padding changes the size and not the meaning:
  // 16384 bytes decode, and 16385 are refused for length alone. `total` must be at least the
  // body's size, or the unsigned subtraction wraps.
  auto padded = [&](size_t total) {
    return body + std::string(total - body.size(), ' ');
  };
  writeFile(tmp.file("valid"), body);
  writeFile(tmp.file("exact"), padded(16384));
  writeFile(tmp.file("over"), padded(16385));
  writeFile(tmp.file("shared"), body);
  writeFile(tmp.file("empty"), "");
  writeFile(tmp.file("garbage"), "{\"device\":");
  writeFile(tmp.file("array"), "[1]");
  ASSERT_EQ(mkdir(tmp.file("dir").c_str(), 0700), 0);
  ASSERT_EQ(symlink(tmp.file("valid").c_str(), tmp.file("link").c_str()), 0);
  ASSERT_EQ(mkfifo(tmp.file("fifo").c_str(), 0600), 0);
  // Sets 0600 explicitly, because the mode of a newly written file depends on the umask. "shared"
  // is left out and gets 0640 below, so a single group read bit is what has it refused.
  for (const char* f :
       {"valid", "exact", "over", "empty", "garbage", "array"}) {
    ASSERT_EQ(chmod(tmp.file(f).c_str(), 0600), 0);
  }
  ASSERT_EQ(chmod(tmp.file("shared").c_str(), 0640), 0);

  // Two kinds of refusal are kept apart: kNotPrivateFile for a wrong type, mode or size, and the
  // "could not read" message for a private file whose content is not a JSON object. "array" is
  // valid JSON and still belongs to the second kind.
  struct Case {
    const char* name;
    const char* error;  // nullptr: decodes
  } cases[] = {
      {"valid", nullptr},
      {"exact", nullptr},
      {"over", kNotPrivateFile},
      {"shared", kNotPrivateFile},
      {"dir", kNotPrivateFile},
      {"link", kNotPrivateFile},
      {"fifo", kNotPrivateFile},
      {"empty", "could not read private authorization"},
      {"garbage", "could not read private authorization"},
      {"array", "could not read private authorization"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = readPrivateJSON(tmp.file(c.name));
    if (c.error) {
      ASSERT_FALSE(v);
      EXPECT_EQ(v.error().message(), c.error);
    } else {
      ASSERT_TRUE(v) << v.error().message();
      EXPECT_EQ(getString(*v, "device"), "d");
      // Integers stay integers in private files.
      EXPECT_TRUE((*v)["interval"].isInteger());
    }
  }
}

TEST(PlatformFiles, PathsAreCleanedLexically) {
  // The `dir` column is cleaned before it is compared. For "/a/b/../../.." the text before the
  // last slash is "/a/b/../..", which cleans to "/". In "a//b/./c/" the trailing slash makes the
  // last element empty, so the directory is the whole "a/b/c".
  struct Case {
    const char* in;
    const char* clean;
    const char* dir;
  } cases[] = {
      {"", ".", "."},
      {"a", "a", "."},
      {"/a", "/a", "/"},
      {"/", "/", "/"},
      {"a//b/./c/", "a/b/c", "a/b/c"},
      {"/a/b/../../..", "/", "/a/b/../.."},
      {"../x/..", "..", "../x"},
      {"/x/y/config.json", "/x/y/config.json", "/x/y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(platform::cleanPath(c.in), c.clean);
    EXPECT_EQ(platform::dirName(c.in), platform::cleanPath(c.dir));
  }
  // The joined text is cleaned, so "../b" climbs out of "/a/" and gives "/b". An empty part adds
  // no slash: "" with "b/" gives "b", not "/b".
  EXPECT_EQ(platform::joinPath("/a/", "../b"), "/b");
  EXPECT_EQ(platform::joinPath("", "b/"), "b");
  EXPECT_EQ(platform::joinPath("a", ""), "a");

  TempDir tmp;
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  // The working directory belongs to the whole process, so it is put back before the result is
  // asserted; an early return would leave later tests in a deleted directory.
  ASSERT_EQ(chdir(tmp.path().c_str()), 0);
  auto abs = platform::absolutePath("x/../y//z.json");
  ASSERT_EQ(chdir(cwd), 0);
  ASSERT_TRUE(abs);
  char real[4096];
  // getcwd reports a path with links resolved, so the expected value needs realpath in case the
  // temp directory is reached through a link.
  ASSERT_TRUE(realpath(tmp.path().c_str(), real));
  EXPECT_EQ(*abs, std::string(real) + "/y/z.json");
}

TEST(PlatformFiles, ErrorsNameOperationPathAndReason) {
  TempDir tmp;
  std::string missing = tmp.file("missing");
  auto open = platform::readFile(missing);
  ASSERT_FALSE(open);
  EXPECT_EQ(open.error().message(),
            "open " + missing + ": no such file or directory");
  EXPECT_TRUE(open.error().isNotFound());

  auto rm = platform::removeFile(missing);
  ASSERT_FALSE(rm);
  EXPECT_EQ(rm.error().message(),
            "remove " + missing + ": no such file or directory");
  EXPECT_TRUE(rm.error().isNotFound());

  // A file in the way is "not a directory", which is not "not found".
  writeFile(tmp.file("f"), "x");
  auto through = platform::statNoFollow(tmp.file("f/x"));
  ASSERT_FALSE(through);
  EXPECT_FALSE(through.error().isNotFound());
  auto mk = platform::makeDirs(tmp.file("f/sub"), 0700);
  ASSERT_FALSE(mk);
  // The component that is in the way is named, not the leaf.
  EXPECT_EQ(mk.error().message(),
            "mkdir " + tmp.file("f") + ": not a directory");

  ASSERT_EQ(mkdir(tmp.file("d").c_str(), 0700), 0);
  // Removing is for files: even an empty directory is refused and stays.
  auto rmDir = platform::removeFile(tmp.file("d"));
  ASSERT_FALSE(rmDir);
  EXPECT_EQ(rmDir.error().message(),
            "remove " + tmp.file("d") + ": is a directory");
  EXPECT_TRUE(exists(tmp.file("d")));

  auto mv = platform::renameReplace(missing, tmp.file("to"));
  ASSERT_FALSE(mv);
  EXPECT_EQ(mv.error().message(), "rename " + missing + " " + tmp.file("to") +
                                      ": no such file or directory");

  auto excl = platform::createExclusive(tmp.file("f"), 0600);
  ASSERT_FALSE(excl);
  EXPECT_EQ(excl.error().message(), "open " + tmp.file("f") + ": file exists");
}

TEST(PlatformFiles, NoFollowReadRefusesLinksAndPipesAndHonoursTheLimit) {
  TempDir tmp;
  writeFile(tmp.file("f"), "0123456789");
  ASSERT_EQ(symlink(tmp.file("f").c_str(), tmp.file("l").c_str()), 0);
  ASSERT_EQ(mkfifo(tmp.file("p").c_str(), 0600), 0);
  EXPECT_EQ(*platform::readFileNoFollow(tmp.file("f"), 10), "0123456789");
  // The limit is inclusive, and a longer file is an error rather than a shortened result: ten
  // bytes pass with 10 and fail with 9.
  EXPECT_FALSE(platform::readFileNoFollow(tmp.file("f"), 9));
  EXPECT_FALSE(platform::readFileNoFollow(tmp.file("l")));
  // Would block forever if the open waited for a writer.
  EXPECT_FALSE(platform::readFileNoFollow(tmp.file("p")));
  // Plain readFile does follow the link, which shows that the refusal above belongs to the
  // no-follow variant.
  EXPECT_EQ(*platform::readFile(tmp.file("l")), "0123456789");

  auto info = platform::statNoFollow(tmp.file("l"));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->type, platform::FileType::kSymlink);
  EXPECT_TRUE(platform::isDirectoryFollow(tmp.path()));
  EXPECT_FALSE(platform::isDirectoryFollow(tmp.file("f")));
}

}  // namespace
}  // namespace kavlin
