// A child for the Windows layer's tests of the standard streams, run with a
// console or pipes of the parent's choosing.
//
//   console_probe streams
//     writes "stdout-terminal=<0|1> stdin-shows-typing=<0|1>" on stderr.
//   console_probe hidden <result-file> <keys>
//     on the console it was started with, puts <keys> (a
//     hex text of UTF-16 units; 001a is Ctrl+Z, 000d is Enter) in its input
//     buffer as key presses, reads a hidden line, and writes to the result
//     file "ok=<0|1> line=<hex of the UTF-8 line> left=<events still in
//     the input buffer> mode-kept=<0|1>".
#include <cstdio>
#include <string>
#include <vector>

#include "core/text.h"
#include "platform/platform.h"
#include "platform/win32_util.h"

namespace {

std::vector<INPUT_RECORD> keyPresses(const std::string& hex) {
  std::vector<INPUT_RECORD> out;
  for (size_t i = 0; i + 4 <= hex.size(); i += 4) {
    wchar_t unit = 0;
    for (size_t k = i; k < i + 4; ++k) {
      unit = static_cast<wchar_t>(unit * 16 + kavlin::hexValue(hex[k]));
    }
    for (BOOL down : {TRUE, FALSE}) {
      INPUT_RECORD r{};
      r.EventType = KEY_EVENT;
      r.Event.KeyEvent.bKeyDown = down;
      r.Event.KeyEvent.wRepeatCount = 1;
      r.Event.KeyEvent.uChar.UnicodeChar = unit;
      if (unit == L'\r') {
        r.Event.KeyEvent.wVirtualKeyCode = VK_RETURN;
      } else if (unit == 0x1A) {
        r.Event.KeyEvent.wVirtualKeyCode = 'Z';
        r.Event.KeyEvent.dwControlKeyState = LEFT_CTRL_PRESSED;
      }
      out.push_back(r);
    }
  }
  return out;
}

int hidden(const std::string& resultFile, const std::string& keys) {
  HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr);
  DWORD before = 0;
  if (in == INVALID_HANDLE_VALUE || !GetConsoleMode(in, &before)) return 12;
  SetStdHandle(STD_INPUT_HANDLE, in);
  auto events = keyPresses(keys);
  DWORD written = 0;
  if (!WriteConsoleInputW(in, events.data(), static_cast<DWORD>(events.size()),
                          &written) ||
      written != events.size()) {
    return 13;
  }
  auto line = platform::standardInput().readHiddenLine();
  DWORD left = 0, after = 0;
  GetNumberOfConsoleInputEvents(in, &left);
  GetConsoleMode(in, &after);
  std::string report = "ok=" + std::to_string(line ? 1 : 0) +
                       " line=" + kavlin::hexLower(line ? *line : "") +
                       " left=" + std::to_string(left) +
                       " mode-kept=" + std::to_string(after == before ? 1 : 0);
  auto f = platform::createOrTruncate(resultFile, 0644);
  if (!f || !(*f)->write(report) || !(*f)->close()) return 14;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args = platform::arguments(argc, argv);
  if (args.size() == 1 && args[0] == "streams") {
    std::string report =
        "stdout-terminal=" +
        std::to_string(platform::standardOutput().isTerminal() ? 1 : 0) +
        " stdin-shows-typing=" +
        std::to_string(platform::standardInput().showsTyping() ? 1 : 0);
    platform::standardError().write(report);
    return 0;
  }
  if (args.size() == 3 && args[0] == "hidden") return hidden(args[1], args[2]);
  return 2;
}
