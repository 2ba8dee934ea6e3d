// Helpers for the Windows layer's tests in this folder: the test program's
// own folder and a temporary directory tree removed with all it holds.
#pragma once

// clang-format off
#include "platform/win32_util.h"
// clang-format on

#include <string>

namespace win32test {

inline std::wstring moduleDir() {
  wchar_t buf[MAX_PATH * 4];
  DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH * 4);
  std::wstring p(buf, n);
  return p.substr(0, p.find_last_of(L"\\/"));
}

// Removes `dir` and everything below it; `dir` is in the extended-length
// form so that deep trees go too.
inline void removeTree(const std::wstring& dir) {
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = fd.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring item = dir + L"\\" + name;
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        removeTree(item);
      } else {
        SetFileAttributesW(item.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(item.c_str());
      }
    } while (FindNextFileW(h, &fd));
    FindClose(h);
  }
  RemoveDirectoryW(dir.c_str());
}

// A fresh directory under the system's temporary folder.
class TempTree {
 public:
  TempTree() {
    wchar_t base[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, base);
    for (unsigned i = GetCurrentProcessId();; ++i) {
      path_ = std::wstring(base) + L"kavlin-w32-" + std::to_wstring(i);
      if (CreateDirectoryW(path_.c_str(), nullptr)) break;
    }
  }
  ~TempTree() { removeTree(L"\\\\?\\" + path_); }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  std::string path() const { return platform::win32::narrow(path_); }
  std::string file(const std::string& name) const {
    return path() + "\\" + name;
  }

 private:
  std::wstring path_;
};

}  // namespace win32test
