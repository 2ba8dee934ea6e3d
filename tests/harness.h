// Runs the real binary with a chosen environment, standard input and signals,
// and gives temp directories that clean up after themselves.
#pragma once

#include <chrono>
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
  // The program to run; empty: the program as built (KAVLIN_BINARY).
  std::string binary;
};

RunResult runProgram(const std::vector<std::string>& args,
                     const RunOptions& opts = {});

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
