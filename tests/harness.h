// Runs the real binary with a chosen environment, standard input and signals,
// and gives temp directories that clean up after themselves.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testing_kavlin {

struct RunResult {
  int exitCode = -1;  // -1 when ended by a signal or timed out
  int signal = 0;     // the signal that ended it, if any
  bool timedOut = false;
  std::string out;
  std::string err;
  std::chrono::milliseconds elapsed{0};
  // Time from the interrupt (when one was sent) to the process's exit.
  std::chrono::milliseconds afterInterrupt{0};
  // With RunOptions::measurePeak: the program's peak resident memory
  // (VmHWM), read while it is stopped at its exit; 0 when unknown.
  long peakKiB = 0;
};

struct RunOptions {
  // Variables added to a minimal environment (PATH only); an empty value sets
  // the variable empty. Give HOME (or KAVLIN_AGENT_CONFIG) to keep a test away
  // from the real user's files.
  std::map<std::string, std::string> env;
  std::optional<std::string> stdinData;  // nullopt: /dev/null
  std::chrono::milliseconds timeout{30000};
  // When set, SIGINT is sent this long after the start (and again after
  // `secondInterruptAfter` when that is set too).
  std::optional<std::chrono::milliseconds> interruptAfter;
  std::optional<std::chrono::milliseconds> secondInterruptAfter;
  // When set, the first SIGINT is sent as soon as this returns true (it is
  // asked every few milliseconds), e.g. once the service has seen a request.
  std::function<bool()> interruptWhen;
  std::string cwd;  // empty: inherit
  // Stop the program at its exit (ptrace) to read its peak memory. The
  // kernel's own figure for a child (ru_maxrss) also counts the test process
  // it was forked from, so it cannot be used.
  bool measurePeak = false;
  // Texts that must never reach standard output or standard error
  // (credentials, device codes); a hit fails the calling test.
  std::vector<std::string> secrets;
  // A command the program is started under (strace, unshare ...): its words
  // come first, then the program's path and arguments.
  std::vector<std::string> wrapper;
  // Another build of the program under test (started through the same
  // launcher); empty: the program under test.
  std::string binary;
  // The command that starts the program, arguments before the test's own;
  // empty: the program under test (see programUnderTest).
  std::vector<std::string> program;
};

// A client credential of the program's own form (scheme tag "oka"), for
// runs that need one.
inline const std::string kTestKey =
    "oka.0123456789abcdef0123456789abcdef."
    "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// The program under test is the native build (KAVLIN_BINARY) unless the run
// names a Windows program: KAVLIN_TEST_WINDOWS_PROGRAM, started through
// KAVLIN_TEST_LAUNCHER (scripts/wine-run.sh by default). Both are read when
// the tests run, so one test build serves both programs.
//
// True when the program under test is the Windows program run under Wine.
bool underWine();
// True when the program's files carry the Unix modes it asks for. Under
// Wine the Windows program asks for none: its files get what Wine makes of
// their access lists and of its own defaults.
inline bool unixModes() { return !underWine(); }
// A TCP socket listening on 127.0.0.1 at a port the system picks, which is
// stored in `port`; -1 when that fails.
int listenLoopback(int& port);

// The copy of the program under test built with a short exchange limit
// (KAVLIN_TEST_EXCHANGE_LIMIT_SECONDS); the Windows build puts its copy
// beside the program.
std::string shortExchangeProgram();
// The copy built with a short stream-silence limit
// (KAVLIN_TEST_SILENCE_LIMIT_SECONDS), found the same way.
std::string shortSilenceProgram();

// Extra time the program under test may take to start beyond the native
// binary's (a Windows program under Wine starts in hundreds of
// milliseconds, more on a busy machine); for upper bounds on a run's wall
// time.
std::chrono::milliseconds startAllowance();
// How late a busy machine may run a thread that a wait has woken or a
// signal has reached: every upper bound on how long an in-process wait
// takes adds it, so that the bound fails on a wait that did not end, not on
// a loaded scheduler. Far below the waits those bounds stand against.
inline constexpr std::chrono::milliseconds kSchedulingMargin{300};
// Extra time one save of a private file may take beyond the native
// binary's: the Windows program starts the system's access-list tool for
// the directory and for the file, each a Windows process of its own, which
// under Wine takes as long as a start. For waits given to the program that
// must cover a save.
std::chrono::milliseconds saveAllowance();
// Extra peak resident memory of the program under test beyond the native
// binary's for the same work (Wine's loader, libraries and heaps), in MiB.
long memoryAllowanceMiB();
// A duration as the program's options take it ("1500ms").
std::string durationArg(std::chrono::milliseconds d);
// The command for the program under test: the binary, or a launcher and the
// binary when the tests drive a program built for another system.
std::vector<std::string> programUnderTest();
// A path as the program under test spells it in its output: the Windows
// program separates with backslashes, and under Wine an absolute path is on
// drive Z:, which holds the Linux root.
std::string nativePath(const std::string& path);
// nativePath as it stands inside a JSON string (backslashes escaped).
std::string nativeJsonPath(const std::string& path);
// Standard error holding the program's own words `fixed` and then the
// system's account of the failure on one line: `posixText` exactly from the
// native program; from the Windows program, the system's own wording, which
// differs between Windows versions and Wine.
::testing::AssertionResult isSystemFailure(const std::string& err,
                                           const std::string& fixed,
                                           const std::string& posixText);

RunResult runProgram(const std::vector<std::string>& args,
                     const RunOptions& opts = {});

class TempDir;
// The options of a run against the service at `origin`: a home of its own
// in `home` (configuration at home/config.json), the service's origin, and
// kTestKey in the environment, named a secret.
RunOptions againstService(const std::string& origin, const TempDir& home);

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

std::string readFileOr(const std::string& path, const std::string& fallback);
void writeFile(const std::string& path, const std::string& content);
bool exists(const std::string& path);
// Lists the names in a directory (not recursive), sorted.
std::vector<std::string> listDir(const std::string& dir);
// Every file under `root` whose bytes contain `needle` (recursive).
std::vector<std::string> filesContaining(const std::string& root,
                                         const std::string& needle);

}  // namespace testing_kavlin
