// Helpers shared by the Windows implementation files: UTF-8 <-> UTF-16 and
// system error texts. Included only by *_win32.cc.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace platform::win32 {

// SRWLOCK rather than std::mutex: the latter depends on the toolchain's
// thread model.
class Lock {
 public:
  void lock() { AcquireSRWLockExclusive(&l_); }
  void unlock() { ReleaseSRWLockExclusive(&l_); }

 private:
  SRWLOCK l_ = SRWLOCK_INIT;
};

// Invalid sequences become U+FFFD in either direction.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view wide);
// A path for the file-system calls: absolute paths in the extended-length
// form, so that they are not limited to 260 characters.
std::wstring widePath(const std::string& path);

// True when `h` is the named pipe of an MSYS or Cygwin terminal.
bool isTerminalPipe(HANDLE h);

// The rename call that renameReplace makes (MoveFileExW), replaceable so
// that tests can make it fail on cue. Null puts the system's back; returns
// the one replaced.
using MoveFileCall = BOOL(WINAPI*)(LPCWSTR from, LPCWSTR to, DWORD flags);
MoveFileCall setMoveFileForTesting(MoveFileCall call);

// The system's English text for `code`, without the trailing line break.
std::string systemMessage(DWORD code);

// The codes that mean "no such file or directory".
inline bool isNotFound(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

// "<op> <path>: <system text>", keeping the code.
Error pathError(const std::string& op, const std::string& path, DWORD code);
// "<what>: <system text>", keeping the code.
Error sysError(const std::string& what, DWORD code);

// True once the console has delivered an interrupt.
bool interrupted();
// A manual-reset event that the console's first interrupt sets, for a wait
// on something outside the program (a child process) that must end with it.
HANDLE interruptEvent();
// The console event handler that subscribeInterrupt installs.
BOOL WINAPI onConsoleEvent(DWORD type);

// The SID of the user that owns the process, in "S-1-5-..." form; empty
// when it cannot be determined.
std::wstring currentUserSid();

// True for a restricted token (restricting SIDs, write-restricted
// included) or an app container's token.
bool isSandboxed(HANDLE token);

// A security descriptor whose access list admits the current user alone
// and inherits nothing from the parent, for items that must be private from
// the moment they exist. Empty when the user cannot be determined.
class PrivateSecurity {
 public:
  PrivateSecurity();
  ~PrivateSecurity();
  PrivateSecurity(const PrivateSecurity&) = delete;
  PrivateSecurity& operator=(const PrivateSecurity&) = delete;
  // Attributes for CreateFileW; null when the descriptor could not be made.
  SECURITY_ATTRIBUTES* attributes() {
    return attrs_.lpSecurityDescriptor ? &attrs_ : nullptr;
  }

 private:
  SECURITY_ATTRIBUTES attrs_{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
};

// Closes a handle when it goes out of scope.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() { reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& o) noexcept : h_(o.release()) {}
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = o.release();
    }
    return *this;
  }
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void reset() {
    if (valid()) CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

}  // namespace platform::win32
