/*
 * Starts the program under test as a child process, feeds and interrupts it, collects its output,
 * exit status and timings, and supplies the temp directories and file helpers tests need around
 * such runs. A test usually builds RunOptions with againstService, hands them to runProgram and
 * checks the RunResult. Whether a Windows program was named in the environment decides the
 * command, the allowances and the spelling of paths, so those helpers all go back to underWine.
 * runProgram does its waiting, signalling and reading in one polling loop on the calling thread.
 */
#include "harness.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testing_kavlin {

namespace {

using Steady = std::chrono::steady_clock;

// VmHWM of a live (or stopped) process, in KiB; 0 when unreadable.
long readPeakKiB(pid_t pid) {
  // The kernel's line looks like "VmHWM:    5120 kB": the number starts after the six characters
  // of the label, and atol skips the blanks and stops before the unit.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// An unset variable and one set empty give the same result, so callers test only for empty.
std::string environmentValue(const char* name) {
  const char* v = getenv(name);
  return v ? v : "";
}

// Read once, at the first call, and kept for the life of the process; later changes to the
// environment have no effect.
const std::string& windowsProgram() {
  static const std::string path =
      environmentValue("KAVLIN_TEST_WINDOWS_PROGRAM");
  return path;
}

void setNonBlocking(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

}  // namespace

RunResult runProgram(const std::vector<std::string>& args,
                     const RunOptions& opts) {
  RunResult result;
  int inPipe[2], outPipe[2], errPipe[2];
  if (pipe(inPipe) != 0 || pipe(outPipe) != 0 || pipe(errPipe) != 0) {
    throw std::runtime_error("pipe failed");
  }
  std::map<std::string, std::string> env;
  const char* path = getenv("PATH");
  env["PATH"] = path ? path : "/usr/bin:/bin";
  // Applied after the default PATH, so a test that sets PATH itself replaces it.
  for (const auto& [k, v] : opts.env) env[k] = v;
  std::vector<std::string> envStrings;
  for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);

  // Everything the child needs is built before fork: the tests' servers run
  // threads, and a child that allocated could block forever on a lock one of
  // them held at the moment of fork. The child only makes system calls.
  std::vector<std::string> argStrings = opts.wrapper;
  if (!opts.binary.empty()) {
    // Another build of the program under test needs the same launcher.
    std::vector<std::string> program = programUnderTest();
    // programUnderTest puts the program last, after a launcher if there is one, so replacing the
    // last word keeps the launcher.
    program.back() = opts.binary;
    argStrings.insert(argStrings.end(), program.begin(), program.end());
  } else {
    const std::vector<std::string> program =
        opts.program.empty() ? programUnderTest() : opts.program;
    argStrings.insert(argStrings.end(), program.begin(), program.end());
  }
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers refer into argStrings, which must not grow or change from here until execve; the
  // same holds for envStrings below.
  for (auto& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);
  const char* cwd = opts.cwd.empty() ? nullptr : opts.cwd.c_str();
  struct sigaction dfl;
  std::memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);

  // Taken before fork, so elapsed, the timeout and both interrupt delays include the time a
  // wrapper or launcher needs to start.
  auto start = Steady::now();
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // A fresh process group, so a test's SIGINT reaches only the program.
    setpgid(0, 0);
    // An ignored signal stays ignored across execve, so the defaults are restored here; otherwise
    // the program could inherit a test runner's ignored SIGINT and never react to the interrupt.
    sigaction(SIGINT, &dfl, nullptr);
    sigaction(SIGPIPE, &dfl, nullptr);
    if (opts.stdinData) {
      dup2(inPipe[0], 0);
    } else {
      int devnull = open("/dev/null", O_RDONLY);
      dup2(devnull, 0);
    }
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    // The child must not keep the write end of its own input pipe, or it would never see end of
    // file on standard input.
    for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0],
                   errPipe[1]}) {
      close(fd);
    }
    // 127 stands for a failed chdir as well as a failed execve. _exit leaves out the exit handlers
    // and stream buffers copied from the test process.
    if (cwd && chdir(cwd) != 0) _exit(127);
    // Only this process is traced, through each exec it makes; children it forks are not, so their
    // memory is not in peakKiB.
    if (opts.measurePeak) ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    // execve does not search PATH, so the first word must be a path; a relative one is resolved
    // after the chdir above.
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // While the parent held the write ends of the output pipes, its reads could never reach end of
  // file.
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  if (opts.stdinData) {
    // Small inputs only; the pipe buffer holds them without blocking.
    std::string data = *opts.stdinData;
    size_t off = 0;
    while (off < data.size()) {
      ssize_t n = write(inPipe[1], data.data() + off, data.size() - off);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
  }
  // Closing the last write end is what ends the program's standard input.
  close(inPipe[1]);
  // The loop below reads each pipe until nothing is left; a blocking read would stop it from
  // sending signals or noticing the timeout.
  setNonBlocking(outPipe[0]);
  setNonBlocking(errPipe[0]);

  bool outOpen = true, errOpen = true;
  bool sentFirst = false, sentSecond = false;
  Steady::time_point interruptAt{};
  char buf[65536];
  int status = 0;
  bool exited = false;
  bool traceStarted = false;
  while (true) {
    auto now = Steady::now();
    auto elapsed = now - start;
    if (!sentFirst &&
        ((opts.interruptAfter && elapsed >= *opts.interruptAfter) ||
         (opts.interruptWhen && opts.interruptWhen()))) {
      kill(pid, SIGINT);
      sentFirst = true;
      interruptAt = Steady::now();
    }
    // This delay also counts from the start, not from the first interrupt: with 500 ms and 800 ms
    // the second SIGINT follows the first by about 300 ms. It is held back until the first has
    // been sent.
    if (opts.secondInterruptAfter && sentFirst && !sentSecond &&
        elapsed >= *opts.secondInterruptAfter) {
      kill(pid, SIGINT);
      sentSecond = true;
    }
    if (elapsed >= opts.timeout) {
      kill(pid, SIGKILL);
      result.timedOut = true;
    }
    if (!exited) {
      // WNOHANG keeps the loop turning. A traced child also reports its stops here, and it stays
      // stopped until PTRACE_CONT below.
      pid_t w = waitpid(pid, &status, WNOHANG);
      if (w == pid && WIFSTOPPED(status)) {
        // Traced: the stop after the first exec, a later exec (a launcher
        // becoming the program), the stop at exit, or a signal on its way
        // to the program, which is passed on.
        int sig = WSTOPSIG(status);
        // For a ptrace event stop the event number sits above the low 16 bits of the status; an
        // ordinary signal stop has zero there.
        if (sig == SIGTRAP && (status >> 16) == PTRACE_EVENT_EXIT) {
          // At this stop the process still has its memory map; once it has exited, the status file
          // no longer shows VmHWM.
          result.peakKiB = readPeakKiB(pid);
          sig = 0;
        } else if (sig == SIGTRAP && (status >> 16) == PTRACE_EVENT_EXEC) {
          // Zero means nothing is delivered on continuing; passing SIGTRAP on would kill a program
          // that does not handle it.
          sig = 0;
        } else if (sig == SIGTRAP && !traceStarted) {
          // Only the first plain SIGTRAP is taken as the exec stop. With the options set, later
          // execs arrive as events, so a later plain SIGTRAP is passed to the program.
          traceStarted = true;
          // ptrace takes its options in its pointer argument.
          const intptr_t options = PTRACE_O_TRACEEXIT | PTRACE_O_TRACEEXEC;
          ptrace(PTRACE_SETOPTIONS, pid, nullptr,
                 // NOLINTNEXTLINE(performance-no-int-to-ptr)
                 reinterpret_cast<void*>(options));
          sig = 0;
        }
        ptrace(PTRACE_CONT, pid, nullptr,
               // NOLINTNEXTLINE(performance-no-int-to-ptr): the signal
               reinterpret_cast<void*>(static_cast<intptr_t>(sig)));
      } else if (w == pid) {
        exited = true;
        auto end = Steady::now();
        result.elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - start);
        if (sentFirst) {
          result.afterInterrupt =
              std::chrono::duration_cast<std::chrono::milliseconds>(
                  end - interruptAt);
        }
      }
    }
    // Exit alone is not enough: output written just before it may still be in the pipes, so both
    // must reach end of file.
    if (exited && !outOpen && !errOpen) break;
    pollfd fds[2];
    int nfds = 0;
    if (outOpen) fds[nfds++] = {outPipe[0], POLLIN, 0};
    if (errOpen) fds[nfds++] = {errPipe[0], POLLIN, 0};
    if (nfds > 0) {
      // The 5 ms limit bounds how late an interrupt, the timeout or the exit is noticed while the
      // program is silent.
      poll(fds, nfds, 5);
    } else {
      // With both pipes closed but the process still running there is nothing to poll, and the
      // pause avoids a busy loop.
      usleep(2000);
    }
    for (auto [fd, openFlag, sink] :
         {std::tuple{outPipe[0], &outOpen, &result.out},
          std::tuple{errPipe[0], &errOpen, &result.err}}) {
      if (!*openFlag) continue;
      while (true) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
          sink->append(buf, static_cast<size_t>(n));
          continue;
        }
        // Zero is end of file. A negative result, normally an empty pipe, leaves it open for the
        // next round.
        if (n == 0) *openFlag = false;
        break;
      }
    }
    // A descendant that inherited the pipes can hold them open after the program has gone; past
    // the timeout the loop stops waiting for them.
    if (exited && result.timedOut) break;
  }
  close(outPipe[0]);
  close(errPipe[0]);
  // Both ways out of the loop require exited, so status describes the end of the process and not a
  // ptrace stop.
  if (WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  for (const auto& secret : opts.secrets) {
    // An empty text is found in any string and would fail every run.
    if (secret.empty()) continue;
    if (result.out.find(secret) != std::string::npos) {
      ADD_FAILURE() << "a secret reached standard output: " << result.out;
    }
    if (result.err.find(secret) != std::string::npos) {
      ADD_FAILURE() << "a secret reached standard error: " << result.err;
    }
  }
  return result;
}

std::chrono::milliseconds startAllowance() {
  return std::chrono::milliseconds(underWine() ? 4000 : 0);
}

std::chrono::milliseconds saveAllowance() {
  return std::chrono::milliseconds(underWine() ? 1500 : 0);
}

// Added to a ceiling in MiB: a limit of 24 stays 24 natively and becomes 40 under Wine.
long memoryAllowanceMiB() { return underWine() ? 16 : 0; }

std::string durationArg(std::chrono::milliseconds d) {
  return std::to_string(d.count()) + "ms";
}

bool underWine() { return !windowsProgram().empty(); }

std::vector<std::string> programUnderTest() {
  if (!underWine()) return {KAVLIN_BINARY};
  std::string launcher = environmentValue("KAVLIN_TEST_LAUNCHER");
  if (launcher.empty()) launcher = KAVLIN_SOURCE_DIR "/scripts/wine-run.sh";
  return {launcher, windowsProgram()};
}

int listenLoopback(int& port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // The zeroed port asks bind for a free one, and getsockname reads back which it was. On failure
  // port is left unchanged.
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
      listen(fd, 16) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(fd);
    return -1;
  }
  port = ntohs(a.sin_port);
  return fd;
}

namespace {
// A short-limit copy: the native one's path, or the Windows build's copy of
// that name beside the Windows program.
std::string shortCopy(const char* nativePath, const char* windowsName) {
  if (!underWine()) return nativePath;
  const std::string& program = windowsProgram();
  // Keeps the directory with its slash: "/b/x.exe" gives "/b/". Without a slash, npos + 1 wraps to
  // 0 and the bare name is returned.
  return program.substr(0, program.find_last_of('/') + 1) + windowsName;
}
}  // namespace

std::string shortExchangeProgram() {
  return shortCopy(KAVLIN_SHORT_EXCHANGE_BINARY,
                   "kavlin-agent-short-exchange.exe");
}

std::string shortSilenceProgram() {
  return shortCopy(KAVLIN_SHORT_SILENCE_BINARY,
                   "kavlin-agent-short-silence.exe");
}

RunOptions againstService(const std::string& origin, const TempDir& home) {
  RunOptions o;
  o.env["HOME"] = home.path();
  o.env["KAVLIN_AGENT_CONFIG"] = home.file("config.json");
  o.env["KAVLIN_AGENT_URL"] = origin;
  o.env["KAVLIN_AGENT_API_KEY"] = kTestKey;
  // Listing the key here makes runProgram fail the test if the key shows up in either output.
  o.secrets = {kTestKey};
  return o;
}

std::string nativePath(const std::string& path) {
  if (!underWine()) return path;
  // "/tmp/a" becomes "Z:\tmp\a"; a relative path gets no drive and only has its slashes turned.
  std::string out = path.starts_with("/") ? "Z:" + path : path;
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

std::string nativeJsonPath(const std::string& path) {
  std::string out;
  for (char c : nativePath(path)) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

::testing::AssertionResult isSystemFailure(const std::string& err,
                                           const std::string& fixed,
                                           const std::string& posixText) {
  if (!underWine()) {
    if (err == fixed + posixText + "\n") {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "expected \"" << fixed << posixText
                                         << "\\n\", got \"" << err << "\"";
  }
  // The first newline must also be the last character, and at least one character must stand
  // between `fixed` and it. With `fixed` "x: ", "x: no\n" passes and "x: \n" does not.
  const bool oneLine = err.starts_with(fixed) &&
                       err.size() > fixed.size() + 1 &&
                       err.find('\n') == err.size() - 1;
  if (oneLine) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "expected \"" << fixed
         << "\" and one line of the system's text, got \"" << err << "\"";
}

TempDir::TempDir() {
  std::string tmpl =
      (std::filesystem::temp_directory_path() / "kavlin-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so tmpl holds the real name afterwards. If it throws, no
  // destructor runs and there is nothing to remove.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // The error code overloads keep filesystem errors from throwing out of the destructor.
  std::error_code ec;
  // Tests may leave read-only directories behind; open them up first.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied,
           ec);
       !ec && it != std::filesystem::recursive_directory_iterator();
       it.increment(ec)) {
    // The chmod comes before the increment that descends into the directory. Links are left out
    // because chmod follows them and could change a directory outside this tree.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      chmod(it->path().c_str(), 0700);
    }
  }
  // The walk yields only entries below path_, so the top directory needs its own chmod before its
  // entries can be removed.
  chmod(path_.c_str(), 0700);
  std::filesystem::remove_all(path_, ec);
}

std::string readFileOr(const std::string& path, const std::string& fallback) {
  std::ifstream f(path, std::ios::binary);
  // The fallback is for a file that cannot be opened; an empty file gives an empty string.
  if (!f) return fallback;
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void writeFile(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(
      std::filesystem::path(path).parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << content;
}

bool exists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a dangling symbolic link counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> listDir(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // A directory that cannot be opened gives an empty list, the same as an empty one.
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> filesContaining(const std::string& root,
                                         const std::string& needle) {
  std::vector<std::string> hits;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    // A file that cannot be opened reads as empty and so does not match a non-empty needle. Hits
    // come in walk order, which is unspecified.
    if (readFileOr(it->path().string(), "").find(needle) != std::string::npos) {
      hits.push_back(it->path().string());
    }
  }
  return hits;
}

}  // namespace testing_kavlin
