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

// Ends every hidden read, whichever way it ends: what is left in the input
// buffer is discarded (a pasted text's extra lines would otherwise reach
// the shell that started the program), then the mode is put back.
class ConsoleModeGuard {
 public:
  ConsoleModeGuard(HANDLE h, DWORD saved) : h_(h), saved_(saved) {}
  ~ConsoleModeGuard() {
    FlushConsoleInputBuffer(h_);
    SetConsoleMode(h_, saved_);
  }
  ConsoleModeGuard(const ConsoleModeGuard&) = delete;
  ConsoleModeGuard& operator=(const ConsoleModeGuard&) = delete;

 private:
  HANDLE h_;
  DWORD saved_;
};

// Ctrl+Z, which the console's line editing hands over as a character.
constexpr wchar_t kEndOfInput = 0x1A;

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

  bool showsTyping() override {
    HANDLE h = inputHandle();
    return h != nullptr && win32::isTerminalPipe(h);
  }

  // The console's own line editing stays on (so backspace works) and only
  // echo is off. Ctrl-C reaches the interrupt handler and ends the read
  // with nothing, which is a failure like an empty end of input. Ctrl+Z is
  // the end of input: alone on the line it is that failure too, after some
  // text it ends the line there.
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

    // The console hands a line over as it was typed, ending in CR LF, in
    // pieces as long as the buffer. Reading on to the LF leaves nothing of
    // the line behind in the console.
    std::wstring line;
    wchar_t buf[256];
    while (line.find(L'\n') == std::wstring::npos) {
      DWORD got = 0;
      if (!ReadConsoleW(h, buf, static_cast<DWORD>(std::size(buf)), &got,
                        nullptr) ||
          got == 0 || win32::interrupted()) {
        return Error("could not read credential");
      }
      line.append(buf, got);
    }
    const size_t end =
        line.find_first_of(std::wstring{L'\r', L'\n', kEndOfInput});
    if (end == 0 && line[0] == kEndOfInput) {
      return Error("could not read credential");
    }
    line.resize(end);
    return win32::narrow(line);
  }
};

}  // namespace

kavlin::Input& standardInput() {
  static HandleInput in;
  return in;
}

}  // namespace platform
