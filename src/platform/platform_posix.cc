// POSIX process facilities: environment, per-user directories, interrupt
// watcher, random source, host name and the standard output streams.
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/platform.h"

namespace platform {

namespace {

// Index 0 is the read end for the watcher thread, index 1 the write end for the signal handler. A
// non-negative read end also marks the subscription as done.
int gInterruptPipe[2] = {-1, -1};

void onInterrupt(int) {
  // The write below may change errno, and the interrupted code may be about to read its own value.
  int saved = errno;
  char b = 1;
  // Only async-signal-safe work here; the watcher thread does the rest.
  [[maybe_unused]] ssize_t n = ::write(gInterruptPipe[1], &b, 1);
  errno = saved;
}

class FdOutput final : public kavlin::Output {
 public:
  explicit FdOutput(int fd) : fd_(fd) {}
  void write(std::string_view bytes) override {
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
      // A pipe or terminal may take only part of the data: if 4 of 10 bytes go out, the next pass
      // sends the remaining 6.
      ssize_t n = ::write(fd_, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // write failures are ignored by design
      p += n;
      left -= static_cast<size_t>(n);
    }
  }
  bool isTerminal() const override { return ::isatty(fd_) == 1; }

 private:
  int fd_;
};

Error sysError(const std::string& what) {
  // Saved first, because building the message can overwrite errno.
  int e = errno;
  return Error::platform(what + ": " + std::strerror(e),
                         std::error_code(e, std::generic_category()),
                         e == ENOENT || e == ENOTDIR);
}

}  // namespace

// Writing to a pipe whose reader has gone now fails with EPIPE instead of killing the process, and
// FdOutput::write drops that error.
void initProcess() { signal(SIGPIPE, SIG_IGN); }

std::vector<std::string> arguments(int argc, char** argv) {
  // An argc of 0 gives an empty list instead of a range that starts past its end.
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

std::string envOrEmpty(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// Skips static destructors and atexit handlers, so the detached watcher never sees globals torn
// down.
void exitProcess(int code) { std::_Exit(code); }

void subscribeInterrupt(const kavlin::ContextPtr& root) {
  if (gInterruptPipe[0] >= 0) return;
  // The pipe must exist before the handler that writes to it. On failure SIGINT keeps its current
  // disposition.
  if (pipe2(gInterruptPipe, O_CLOEXEC) != 0) return;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = onInterrupt;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  // An interrupt that arrives before the thread starts waits in the pipe as a byte.
  sigaction(SIGINT, &sa, nullptr);
  // The watcher cancels the root once; later interrupts are read and
  // dropped so they never end the process.
  std::thread([root] {
    char b;
    bool first = true;
    while (true) {
      ssize_t n = ::read(gInterruptPipe[0], &b, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      if (first) {
        first = false;
        root->cancel();
      }
    }
  }).detach();
}

kavlin::Output& standardOutput() {
  static FdOutput out(1);
  return out;
}

kavlin::Output& standardError() {
  static FdOutput err(2);
  return err;
}

Result<std::string> homeDir() {
  std::string home = envOrEmpty("HOME");
  if (home.empty()) return Error("$HOME is not defined");
  return home;
}

namespace {

// $variable, or `fallback` below $HOME when the variable is unset or empty.
Result<std::string> xdgDir(const char* variable, const char* fallback) {
  std::string dir = envOrEmpty(variable);
  if (!dir.empty()) return dir;
  std::string home = envOrEmpty("HOME");
  if (home.empty()) {
    return Error(std::string("neither $") + variable +
                 " nor $HOME are defined");
  }
  return home + "/" + fallback;
}

}  // namespace

Result<std::string> userConfigDir() {
  return xdgDir("XDG_CONFIG_HOME", ".config");
}

Result<std::string> userCacheDir() {
  return xdgDir("XDG_CACHE_HOME", ".cache");
}

Result<std::string> machineHostName() {
  char buf[256];
  if (gethostname(buf, sizeof buf) != 0) return sysError("gethostname");
  buf[sizeof buf - 1] = '\0';
  return std::string(buf);
}

Result<std::string> randomBytes(size_t n) {
  std::string out(n, '\0');
  size_t got = 0;
  while (got < n) {
    // May return fewer bytes than asked, so the loop continues at the offset reached.
    ssize_t k = getrandom(out.data() + got, n - got, 0);
    if (k < 0) {
      if (errno == EINTR) continue;
      return sysError("getrandom");
    }
    got += static_cast<size_t>(k);
  }
  return out;
}

long localUtcOffset(std::time_t t) {
  struct tm tm;
  if (!localtime_r(&t, &tm)) return 0;
  // Seconds east of UTC at that instant, daylight saving included: 3600 for UTC+1.
  return tm.tm_gmtoff;
}

}  // namespace platform
