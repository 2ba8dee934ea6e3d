// Stands in for the system's icacls in the Windows layer's tests: writes its
// arguments, one UTF-8 line each, to the file named by
// KAVLIN_ICACLS_RECORD and exits with KAVLIN_ICACLS_STATUS (0 when unset).
// With KAVLIN_ICACLS_HANG set it records its process id on a last line
// ("pid N") and then never ends, as the tool does on a share that stopped
// answering.
// clang-format off
// <shellapi.h> needs <windows.h> first.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <cstdlib>
#include <string>

namespace {

std::wstring env(const wchar_t* name) {
  wchar_t buf[4096];
  DWORD n = GetEnvironmentVariableW(name, buf, 4096);
  return n > 0 && n < 4096 ? std::wstring(buf, n) : std::wstring();
}

}  // namespace

int main() {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::wstring record = env(L"KAVLIN_ICACLS_RECORD");
  if (argv == nullptr || record.empty()) return 90;
  std::string text;
  for (int i = 1; i < argc; ++i) {
    int n = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr,
                                nullptr);
    std::string arg(n > 0 ? static_cast<size_t>(n - 1) : 0, '\0');
    WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, arg.data(), n, nullptr,
                        nullptr);
    text += arg + "\n";
  }
  bool hang = !env(L"KAVLIN_ICACLS_HANG").empty();
  if (hang) text += "pid " + std::to_string(GetCurrentProcessId()) + "\n";
  HANDLE f = CreateFileW(record.c_str(), GENERIC_WRITE, 0, nullptr,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return 91;
  DWORD written = 0;
  WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(f);
  if (hang) Sleep(INFINITE);
  std::wstring status = env(L"KAVLIN_ICACLS_STATUS");
  return status.empty() ? 0 : _wtoi(status.c_str());
}
