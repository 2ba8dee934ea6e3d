// Standard input on POSIX: a plain byte reader, plus the console query and
// the hidden line read that the key prompt needs.
#include <errno.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <iterator>
#include <system_error>

#include "platform/platform.h"

namespace platform {
namespace {

// The terminal state to put back if the process is ended while echo is off.
// Written before the handlers are installed and only read by them.
int gHiddenFd = -1;
termios gHiddenSaved{};

void restoreAndDie(int sig) {
  // tcsetattr is async-signal-safe; the default action then ends the
  // process as the signal intended.
  ::tcsetattr(gHiddenFd, TCSANOW, &gHiddenSaved);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

constexpr int kFatalSignals[] = {SIGTERM, SIGHUP};

// Puts the terminal back on every way out of a hidden read, including the
// signals that would otherwise leave the user's shell without echo.
class HiddenMode {
 public:
  HiddenMode(int fd, const termios& saved) : fd_(fd) {
    gHiddenFd = fd;
    gHiddenSaved = saved;
    struct sigaction sa {};
    sa.sa_handler = restoreAndDie;
    sigemptyset(&sa.sa_mask);
    for (size_t i = 0; i < std::size(kFatalSignals); ++i) {
      ::sigaction(kFatalSignals[i], &sa, &previous_[i]);
    }
  }
  ~HiddenMode() {
    // Discards whatever was typed after the line so it never reaches the
    // next reader of the terminal.
    ::tcsetattr(fd_, TCSAFLUSH, &gHiddenSaved);
    for (size_t i = 0; i < std::size(kFatalSignals); ++i) {
      ::sigaction(kFatalSignals[i], &previous_[i], nullptr);
    }
  }
  HiddenMode(const HiddenMode&) = delete;
  HiddenMode& operator=(const HiddenMode&) = delete;

 private:
  int fd_;
  struct sigaction previous_[std::size(kFatalSignals)];
};

bool isControl(const termios& t, int which, unsigned char c) {
  return t.c_cc[which] != _POSIX_VDISABLE && t.c_cc[which] == c;
}

class FdInput final : public kavlin::Input {
 public:
  explicit FdInput(int fd) : fd_(fd) {}

  Result<size_t> read(char* buf, size_t n) override {
    while (true) {
      ssize_t k = ::read(fd_, buf, n);
      if (k >= 0) return static_cast<size_t>(k);
      if (errno == EINTR) continue;
      return Error::platform(
          "read /dev/stdin: " + std::generic_category().message(errno),
          std::error_code(errno, std::generic_category()), false);
    }
  }

  bool isConsole() override { return ::isatty(fd_) == 1; }

  // Reads byte by byte with the terminal's own line editing and signal keys
  // off, so the interrupt key can abandon the prompt at once instead of
  // waiting in the line buffer. Return or line feed ends the line, the erase
  // keys remove the last byte, the kill key clears the line, and end of file
  // ends a non-empty line; end of file on an empty line and the interrupt,
  // quit and suspend keys are failures.
  Result<std::string> readHiddenLine() override {
    termios old{};
    if (::tcgetattr(fd_, &old) != 0) return Error("could not read credential");
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL |
                                            ICANON | ISIG | IEXTEN);
    quiet.c_cc[VMIN] = 1;
    quiet.c_cc[VTIME] = 0;
    HiddenMode mode(fd_, old);
    if (::tcsetattr(fd_, TCSANOW, &quiet) != 0) {
      return Error("could not read credential");
    }
    std::string line;
    while (true) {
      unsigned char c;
      ssize_t k = ::read(fd_, &c, 1);
      if (k < 0 && errno == EINTR) continue;
      if (k < 0) return Error("could not read credential");
      if (k == 0 || isControl(old, VEOF, c)) {
        if (line.empty()) return Error("could not read credential");
        return line;
      }
      if (c == '\r' || c == '\n') return line;
      if (isControl(old, VINTR, c) || isControl(old, VQUIT, c) ||
          isControl(old, VSUSP, c)) {
        return Error("could not read credential");
      }
      if (isControl(old, VERASE, c) || c == 0x7F || c == '\b') {
        if (!line.empty()) line.pop_back();
        continue;
      }
      if (isControl(old, VKILL, c)) {
        line.clear();
        continue;
      }
      line.push_back(static_cast<char>(c));
    }
  }

 private:
  int fd_;
};

}  // namespace

kavlin::Input& standardInput() {
  static FdInput in(0);
  return in;
}

}  // namespace platform
