// Windows process facilities: UTF-8 arguments and environment, the console
// interrupt, the standard output streams, per-user folders, host name,
// random bytes and the shared text helpers.
// clang-format off
// win32_util.h brings in <windows.h>, which these need first.
#include "platform/win32_util.h"
#include <bcrypt.h>
#include <shellapi.h>
// clang-format on

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <mutex>
#include <optional>
#include <vector>

#include "core/long_path.h"
#include "core/terminal_pipe.h"
#include "core/utf16_chunk.h"

namespace platform {

namespace win32 {

std::wstring widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(),
                              static_cast<int>(utf8.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                      out.data(), n);
  return out;
}

std::string narrow(std::wstring_view wide) {
  if (wide.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(),
                              static_cast<int>(wide.size()), nullptr, 0,
                              nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                      out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring widePath(const std::string& path) {
  return widen(kavlin::extendedLengthPath(path));
}

bool isTerminalPipe(HANDLE h) {
  if (GetFileType(h) != FILE_TYPE_PIPE) return false;
  // FILE_NAME_INFO and room for the longest name a pipe can have.
  alignas(FILE_NAME_INFO) unsigned char
      buf[sizeof(FILE_NAME_INFO) + MAX_PATH * sizeof(wchar_t)];
  auto* info = reinterpret_cast<FILE_NAME_INFO*>(buf);
  if (!GetFileInformationByHandleEx(h, FileNameInfo, info, sizeof buf)) {
    return false;
  }
  return kavlin::isTerminalPipeName(narrow(std::wstring_view(
      info->FileName, info->FileNameLength / sizeof(wchar_t))));
}

std::string systemMessage(DWORD code) {
  constexpr DWORD kFlags = FORMAT_MESSAGE_FROM_SYSTEM |
                           FORMAT_MESSAGE_IGNORE_INSERTS |
                           FORMAT_MESSAGE_MAX_WIDTH_MASK;
  wchar_t buf[512];
  // English first, so messages read the same as the program's own; the
  // system's language when no English text is installed.
  // WinHTTP's own codes have their texts in its module.
  HMODULE from = nullptr;
  DWORD flags = kFlags;
  if (code >= 12000 && code < 12200) {
    from = GetModuleHandleW(L"winhttp.dll");
    if (from) flags |= FORMAT_MESSAGE_FROM_HMODULE;
  }
  DWORD n = FormatMessageW(flags, from, code,
                           MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), buf,
                           static_cast<DWORD>(std::size(buf)), nullptr);
  if (n == 0) {
    n = FormatMessageW(flags, from, code, 0, buf,
                       static_cast<DWORD>(std::size(buf)), nullptr);
  }
  if (n == 0) return "system error " + std::to_string(code);
  std::wstring_view text(buf, n);
  while (!text.empty() && (text.back() == L' ' || text.back() == L'\r' ||
                           text.back() == L'\n')) {
    text.remove_suffix(1);
  }
  return narrow(text);
}

Error sysError(const std::string& what, DWORD code) {
  return Error::platform(
      what + ": " + systemMessage(code),
      std::error_code(static_cast<int>(code), std::system_category()),
      isNotFound(code));
}

Error pathError(const std::string& op, const std::string& path, DWORD code) {
  return sysError(op + " " + path, code);
}

}  // namespace win32

namespace {

using win32::narrow;
using win32::widen;

// Set once before the handler is installed and never released: the handler
// thread may run until the process ends.
const kavlin::ContextPtr* gInterruptRoot = nullptr;
std::atomic<bool> gInterrupted{false};

// The threads the system started to run the console handler, so that the
// process does not end under one of them: Wine, whose handler thread is
// started from a signal, may then fail to end the process cleanly and kill
// it instead, losing the exit code. A burst of interrupts past the cap is
// not waited for.
constexpr size_t kMaxHandlerThreads = 16;
std::mutex gHandlerMu;
std::vector<HANDLE> gHandlerThreads;
// How long an exit waits for handler threads in all; a handler only
// cancels a context, so this is never reached unless one hangs.
constexpr DWORD kHandlerWaitMs = 2000;

void rememberHandlerThread() {
  std::lock_guard<std::mutex> lock(gHandlerMu);
  if (gHandlerThreads.size() >= kMaxHandlerThreads) return;
  HANDLE self = nullptr;
  if (DuplicateHandle(GetCurrentProcess(), GetCurrentThread(),
                      GetCurrentProcess(), &self, 0, FALSE,
                      DUPLICATE_SAME_ACCESS)) {
    gHandlerThreads.push_back(self);
  }
}

// UTF-16 units per console write.
constexpr size_t kConsoleChunk = 8192;

class HandleOutput final : public kavlin::Output {
 public:
  explicit HandleOutput(DWORD which) : which_(which) {}

  // A console, or the pipe of an MSYS or Cygwin terminal, which shows
  // control characters as a console does.
  bool isTerminal() const override {
    HANDLE h = GetStdHandle(which_);
    DWORD mode = 0;
    return h != nullptr && h != INVALID_HANDLE_VALUE &&
           (GetConsoleMode(h, &mode) != 0 || win32::isTerminalPipe(h));
  }

  void write(std::string_view bytes) override {
    HANDLE h = GetStdHandle(which_);
    if (h == nullptr || h == INVALID_HANDLE_VALUE || bytes.empty()) return;
    DWORD mode = 0;
    if (GetConsoleMode(h, &mode)) {
      // A console shows UTF-16; writing the bytes would need its code page
      // changed, which outlives the process.
      std::wstring w = widen(bytes);
      std::wstring_view left = w;
      while (!left.empty()) {
        DWORD n = 0;
        DWORD chunk =
            static_cast<DWORD>(kavlin::utf16ChunkLength(left, kConsoleChunk));
        if (!WriteConsoleW(h, left.data(), chunk, &n, nullptr) || n == 0) {
          return;
        }
        left.remove_prefix(std::min<size_t>(n, left.size()));
      }
      return;
    }
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
      DWORD n = 0;
      DWORD chunk = static_cast<DWORD>(std::min<size_t>(left, 1u << 30));
      // Failures (a closed pipe, a full disk) are ignored by design.
      if (!WriteFile(h, p, chunk, &n, nullptr) || n == 0) return;
      p += n;
      left -= n;
    }
  }

 private:
  DWORD which_;
};

Result<std::string> folderFromEnv(const char* name, const char* shown) {
  std::string v = envOrEmpty(name);
  if (v.empty()) return Error(std::string(shown) + " is not defined");
  return v;
}

}  // namespace

namespace win32 {

bool interrupted() { return gInterrupted.load(); }

HANDLE interruptEvent() {
  static HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

// Runs on a thread the system creates for each console event.
BOOL WINAPI onConsoleEvent(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) {
    // Closing the window, logoff and shutdown end the process as usual.
    return FALSE;
  }
  rememberHandlerThread();
  if (!gInterrupted.exchange(true)) {
    SetEvent(interruptEvent());
    if (gInterruptRoot) (*gInterruptRoot)->cancel();
  }
  return TRUE;
}

}  // namespace win32

void initProcess() {
  // Every DLL loaded from here on comes from the system folder alone, never
  // from the program's folder or the working directory. winhttp.dll and
  // bcrypt.dll are delay-loaded (cmake/delay_import.cmake), so their first
  // use, after this, is the load. The call is a static import, so the
  // program needs Windows 8, or Windows 7 with KB2533623: on a system
  // without it, Windows refuses to start the program at all.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  // No dialog boxes for a missing drive or disk: the failure comes back as
  // an error value instead.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

std::vector<std::string> arguments(int argc, char** argv) {
  int n = 0;
  LPWSTR* wargv = CommandLineToArgvW(GetCommandLineW(), &n);
  if (wargv == nullptr) {
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
  }
  std::vector<std::string> args;
  for (int i = 1; i < n; ++i) args.push_back(narrow(wargv[i]));
  LocalFree(wargv);
  return args;
}

namespace {

// The value of an environment variable; nullopt when unset.
std::optional<std::string> getEnv(const char* name) {
  std::wstring wname = widen(name);
  std::wstring value(256, L'\0');
  while (true) {
    SetLastError(ERROR_SUCCESS);
    DWORD n = GetEnvironmentVariableW(wname.c_str(), value.data(),
                                      static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < value.size()) {
      value.resize(n);
      return narrow(value);
    }
    value.resize(n);
  }
}

}  // namespace

std::string envOrEmpty(const char* name) {
  auto v = getEnv(name);
  return v ? *v : std::string();
}

void exitProcess(int code) {
  std::vector<HANDLE> threads;
  {
    std::lock_guard<std::mutex> lock(gHandlerMu);
    threads = gHandlerThreads;
  }
  const ULONGLONG end = GetTickCount64() + kHandlerWaitMs;
  for (HANDLE t : threads) {
    // The handler may have been called on this very thread (directly, not
    // by the system).
    if (GetThreadId(t) == GetCurrentThreadId()) continue;
    const ULONGLONG now = GetTickCount64();
    WaitForSingleObject(t, now < end ? static_cast<DWORD>(end - now) : 0);
  }
  std::_Exit(code);
}

void subscribeInterrupt(const kavlin::ContextPtr& root) {
  if (gInterruptRoot) return;
  gInterruptRoot = new kavlin::ContextPtr(root);
  // A process started in a new process group has Ctrl-C ignored; turn it
  // back on so the handler sees it.
  SetConsoleCtrlHandler(nullptr, FALSE);
  SetConsoleCtrlHandler(win32::onConsoleEvent, TRUE);
}

kavlin::Output& standardOutput() {
  static HandleOutput out(STD_OUTPUT_HANDLE);
  return out;
}

kavlin::Output& standardError() {
  static HandleOutput err(STD_ERROR_HANDLE);
  return err;
}

Result<std::string> homeDir() {
  return folderFromEnv("USERPROFILE", "%userprofile%");
}

Result<std::string> userConfigDir() {
  return folderFromEnv("APPDATA", "%AppData%");
}

Result<std::string> userCacheDir() {
  return folderFromEnv("LOCALAPPDATA", "%LocalAppData%");
}

Result<std::string> machineHostName() {
  DWORD size = 0;
  GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &size);
  std::wstring name(size + 1, L'\0');
  DWORD n = static_cast<DWORD>(name.size());
  if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, name.data(), &n)) {
    return win32::sysError("hostname", GetLastError());
  }
  name.resize(n);
  return narrow(name);
}

Result<std::string> randomBytes(size_t n) {
  std::string out(n, '\0');
  size_t got = 0;
  while (got < n) {
    ULONG chunk = static_cast<ULONG>(std::min<size_t>(n - got, 1u << 30));
    NTSTATUS st =
        BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data() + got),
                        chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (st < 0) {
      return Error::platform(
          "BCryptGenRandom failed",
          std::error_code(static_cast<int>(st), std::system_category()), false);
    }
    got += chunk;
  }
  return out;
}

long localUtcOffset(std::time_t t) {
  std::tm local{};
  if (localtime_s(&local, &t) != 0) return 0;
  // The local calendar time read as if it were UTC, minus the instant.
  return static_cast<long>(_mkgmtime(&local) - t);
}

}  // namespace platform
