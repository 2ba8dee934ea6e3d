// Standard input on POSIX: a plain byte reader, plus the console query and
// the hidden line read that the key prompt needs.
#include <errno.h>
#include <termios.h>
#include <unistd.h>

#include <system_error>

#include "platform/platform.h"

namespace platform {
namespace {

class FdInput final : public kavlin::Input {
 public:
  explicit FdInput(int fd) : fd_(fd) {}

  Result<size_t> read(char* buf, size_t n) override {
    while (true) {
      ssize_t k = ::read(fd_, buf, n);
      if (k >= 0) return static_cast<size_t>(k);
      if (errno == EINTR) continue;
      return Error::platform("read /dev/stdin: " +
                                 std::generic_category().message(errno),
                             std::error_code(errno, std::generic_category()),
                             false);
    }
  }

  bool isConsole() override { return ::isatty(fd_) == 1; }

  Result<std::string> readHiddenLine() override {
    termios old{};
    if (::tcgetattr(fd_, &old) != 0) {
      return Error("could not read credential");
    }
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    if (::tcsetattr(fd_, TCSAFLUSH, &quiet) != 0) {
      return Error("could not read credential");
    }
    std::string line;
    bool failed = false;
    char c;
    while (true) {
      ssize_t k = ::read(fd_, &c, 1);
      if (k < 0 && errno == EINTR) continue;
      if (k < 0) {
        failed = true;
        break;
      }
      if (k == 0 || c == '\n') break;
      line.push_back(c);
    }
    // Echo comes back on every path, including a failed read.
    ::tcsetattr(fd_, TCSAFLUSH, &old);
    if (failed) return Error("could not read credential");
    return line;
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
