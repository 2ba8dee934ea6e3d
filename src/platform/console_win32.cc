// Standard input on Windows: a byte reader over the input handle, the
// console query, and a line read from the console with echo off.
#include <algorithm>
#include <iterator>
#include <string>

#include "platform/win32_util.h"

namespace platform {
namespace {

HANDLE inputHandle() {
  HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
  return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

// Puts the console's input mode back on every way out of a hidden read.
class ConsoleModeGuard {
 public:
  ConsoleModeGuard(HANDLE h, DWORD saved) : h_(h), saved_(saved) {}
  ~ConsoleModeGuard() { SetConsoleMode(h_, saved_); }
  ConsoleModeGuard(const ConsoleModeGuard&) = delete;
  ConsoleModeGuard& operator=(const ConsoleModeGuard&) = delete;

 private:
  HANDLE h_;
  DWORD saved_;
};

class HandleInput final : public kavlin::Input {
 public:
  Result<size_t> read(char* buf, size_t n) override {
    HANDLE h = inputHandle();
    if (h == nullptr || n == 0) return size_t{0};
    DWORD got = 0;
    DWORD want = static_cast<DWORD>(std::min<size_t>(n, 1u << 30));
    if (!ReadFile(h, buf, want, &got, nullptr)) {
      DWORD e = GetLastError();
      // The writer closed its end of the pipe: that is the end of input.
      if (e == ERROR_BROKEN_PIPE || e == ERROR_HANDLE_EOF) return size_t{0};
      return win32::sysError("read stdin", e);
    }
    return static_cast<size_t>(got);
  }

  bool isConsole() override {
    HANDLE h = inputHandle();
    DWORD mode = 0;
    return h != nullptr && GetConsoleMode(h, &mode) != 0;
  }

  // The console's own line editing stays on (so backspace works) and only
  // echo is off. Ctrl-C reaches the interrupt handler and ends the read
  // with nothing, which is a failure like an empty end of input.
  Result<std::string> readHiddenLine() override {
    HANDLE h = inputHandle();
    DWORD old = 0;
    if (h == nullptr || !GetConsoleMode(h, &old)) {
      return Error("could not read credential");
    }
    ConsoleModeGuard guard(h, old);
    DWORD quiet = (old & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) |
                  ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT;
    if (!SetConsoleMode(h, quiet)) return Error("could not read credential");

    std::wstring line;
    wchar_t buf[256];
    while (true) {
      DWORD got = 0;
      if (!ReadConsoleW(h, buf, static_cast<DWORD>(std::size(buf)), &got,
                        nullptr) ||
          got == 0 || win32::interrupted()) {
        return Error("could not read credential");
      }
      line.append(buf, got);
      size_t end = line.find_first_of(L"\r\n");
      if (end != std::wstring::npos) {
        line.resize(end);
        break;
      }
    }
    return win32::narrow(line);
  }
};

}  // namespace

kavlin::Input& standardInput() {
  static HandleInput in;
  return in;
}

}  // namespace platform
