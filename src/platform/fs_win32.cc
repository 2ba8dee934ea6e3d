// Windows paths and files, on the wide-character API. Paths are UTF-8 in the
// program and UTF-16 at the system boundary. A mode only sets or clears the
// read-only attribute (the owner-write bit decides); who may read a file is
// decided by its access list (see protect_win32.cc).
#include <algorithm>
#include <string>
#include <vector>

#include "core/windows_path.h"
#include "platform/win32_util.h"

namespace platform {
namespace {

using win32::Handle;
using win32::narrow;
using win32::pathError;
using win32::widen;
using win32::widePath;

constexpr DWORD kShareAll =
    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

DWORD attributesForMode(unsigned mode) {
  return (mode & 0200) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
}

// A mode that admits no one but the owner creates the file with the
// user-only access list already in place, so that not even for a moment
// does it carry the list inherited from its directory. Fails when that list
// cannot be made; the file is then not created at all.
Result<SECURITY_ATTRIBUTES*> securityForMode(unsigned mode,
                                             win32::PrivateSecurity& priv,
                                             const std::string& path) {
  if ((mode & 077) != 0) return static_cast<SECURITY_ATTRIBUTES*>(nullptr);
  if (SECURITY_ATTRIBUTES* sa = priv.attributes()) return sa;
  return pathError("open", path, ERROR_INVALID_SECURITY_DESCR);
}

// The item's type from an open handle. Symbolic links and junctions are
// links; other name-surrogate reparse points are special items; data
// reparse points (cloud placeholders, deduplicated files) are what they
// hold.
FileType typeOfHandle(HANDLE h) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) {
    if (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      if (tag.ReparseTag == IO_REPARSE_TAG_SYMLINK ||
          tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT) {
        return FileType::kSymlink;
      }
      if (IsReparseTagNameSurrogate(tag.ReparseTag)) return FileType::kOther;
    }
    if (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      return FileType::kDirectory;
    }
  }
  return GetFileType(h) == FILE_TYPE_DISK ? FileType::kRegular
                                          : FileType::kOther;
}

// A file time (100 ns steps since 1601) as seconds since 1970.
int64_t unixSeconds(const FILETIME& t) {
  const uint64_t ticks =
      (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  return static_cast<int64_t>(ticks / 10000000) - 11644473600;
}

// Opens the item itself (a link is not followed); directories open too.
Handle openNoFollow(const std::string& path, DWORD access) {
  return Handle(CreateFileW(
      widePath(path).c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

Result<std::string> readAll(HANDLE h, const std::string& path, uint64_t limit) {
  std::string data;
  char buf[16384];
  while (true) {
    DWORD got = 0;
    if (!ReadFile(h, buf, sizeof buf, &got, nullptr)) {
      DWORD e = GetLastError();
      if (e == ERROR_BROKEN_PIPE || e == ERROR_HANDLE_EOF) return data;
      return pathError("read", path, e);
    }
    if (got == 0) return data;
    if (got > limit - data.size()) {
      return pathError("read", path, ERROR_FILE_TOO_LARGE);
    }
    data.append(buf, got);
  }
}

class WinFile final : public File {
 public:
  WinFile(HANDLE h, std::string path) : h_(h), path_(std::move(path)) {}

  Result<void> write(std::string_view bytes) override {
    if (!h_.valid()) return pathError("write", path_, ERROR_INVALID_HANDLE);
    while (!bytes.empty()) {
      DWORD n = 0;
      DWORD chunk =
          static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
      if (!WriteFile(h_.get(), bytes.data(), chunk, &n, nullptr)) {
        return pathError("write", path_, GetLastError());
      }
      // Nothing taken and no cause given: retrying would never end.
      if (n == 0) return pathError("write", path_, ERROR_WRITE_FAULT);
      bytes.remove_prefix(n);
    }
    return {};
  }

  Result<void> setMode(unsigned mode) override {
    if (!h_.valid()) return pathError("chmod", path_, ERROR_INVALID_HANDLE);
    FILE_BASIC_INFO info{};
    if (!GetFileInformationByHandleEx(h_.get(), FileBasicInfo, &info,
                                      sizeof info)) {
      return pathError("chmod", path_, GetLastError());
    }
    DWORD attrs =
        info.FileAttributes &
        ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_NORMAL);
    if (!(mode & 0200)) attrs |= FILE_ATTRIBUTE_READONLY;
    info.FileAttributes = attrs == 0 ? FILE_ATTRIBUTE_NORMAL : attrs;
    // Zero times mean "leave unchanged".
    info.CreationTime.QuadPart = 0;
    info.LastAccessTime.QuadPart = 0;
    info.LastWriteTime.QuadPart = 0;
    info.ChangeTime.QuadPart = 0;
    if (!SetFileInformationByHandle(h_.get(), FileBasicInfo, &info,
                                    sizeof info)) {
      return pathError("chmod", path_, GetLastError());
    }
    return {};
  }

  Result<void> sync() override {
    if (!h_.valid()) return pathError("sync", path_, ERROR_INVALID_HANDLE);
    if (!FlushFileBuffers(h_.get())) {
      return pathError("sync", path_, GetLastError());
    }
    return {};
  }

  Result<void> close() override {
    if (!h_.valid()) return pathError("close", path_, ERROR_INVALID_HANDLE);
    HANDLE h = h_.release();
    if (!CloseHandle(h)) return pathError("close", path_, GetLastError());
    return {};
  }

 private:
  Handle h_;
  std::string path_;
};

}  // namespace

const char kPathSeparator = '\\';

std::string cleanPath(const std::string& path) {
  return kavlin::cleanWindowsPath(path);
}

std::string joinPath(const std::string& a, const std::string& b) {
  return kavlin::joinWindowsPath(a, b);
}

std::string dirName(const std::string& path) {
  return kavlin::windowsDirName(path);
}

Result<std::string> absolutePath(const std::string& path) {
  std::wstring w = widen(path.empty() ? "." : path);
  DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (n == 0) return win32::sysError("abs " + path, GetLastError());
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(w.c_str(), n, full.data(), nullptr);
  if (n == 0 || n >= full.size()) {
    return win32::sysError("abs " + path, GetLastError());
  }
  full.resize(n);
  return cleanPath(narrow(full));
}

Result<FileInfo> statNoFollow(const std::string& path) {
  FileInfo info;
  Handle h = openNoFollow(path, FILE_READ_ATTRIBUTES);
  if (!h.valid()) {
    DWORD e = GetLastError();
    if (e != ERROR_SHARING_VIOLATION) return pathError("lstat", path, e);
    // Items held open without sharing (the paging file, say) still list
    // their attributes in the directory.
    WIN32_FIND_DATAW fd{};
    HANDLE f = FindFirstFileW(widePath(path).c_str(), &fd);
    if (f == INVALID_HANDLE_VALUE) return pathError("lstat", path, e);
    FindClose(f);
    info.modified = unixSeconds(fd.ftLastWriteTime);
    if ((fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
        (fd.dwReserved0 == IO_REPARSE_TAG_SYMLINK ||
         fd.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT)) {
      info.type = FileType::kSymlink;
    } else if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      info.type = FileType::kDirectory;
    } else {
      info.type = FileType::kRegular;
      info.size =
          (static_cast<uint64_t>(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
    }
    return info;
  }
  info.type = typeOfHandle(h.get());
  FILETIME written{};
  if (GetFileTime(h.get(), nullptr, nullptr, &written)) {
    info.modified = unixSeconds(written);
  }
  if (info.type == FileType::kRegular) {
    LARGE_INTEGER size{};
    if (GetFileSizeEx(h.get(), &size)) {
      info.size = static_cast<uint64_t>(size.QuadPart);
    }
  }
  return info;
}

Result<std::vector<std::string>> listDirectory(const std::string& dir) {
  WIN32_FIND_DATAW fd{};
  HANDLE f = FindFirstFileW(widePath(joinPath(dir, "*")).c_str(), &fd);
  if (f == INVALID_HANDLE_VALUE)
    return pathError("opendir", dir, GetLastError());
  std::vector<std::string> names;
  DWORD e = ERROR_NO_MORE_FILES;
  do {
    std::string name = narrow(fd.cFileName);
    if (name != "." && name != "..") names.push_back(std::move(name));
  } while (FindNextFileW(f, &fd) ||
           (e = GetLastError()) != ERROR_NO_MORE_FILES);
  FindClose(f);
  if (e != ERROR_NO_MORE_FILES) return pathError("readdir", dir, e);
  return names;
}

bool isDirectoryFollow(const std::string& path) {
  Handle h(CreateFileW(widePath(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                       nullptr));
  if (!h.valid()) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  return GetFileInformationByHandle(h.get(), &info) &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

Result<void> makeDirs(const std::string& path, unsigned mode) {
  if (isDirectoryFollow(path)) return {};
  DWORD attrs = GetFileAttributesW(widePath(path).c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES) {
    return pathError("mkdir", path, ERROR_ALREADY_EXISTS);
  }
  std::string parent = dirName(path);
  if (parent != path && parent != "." && parent != cleanPath(path)) {
    auto r = makeDirs(parent, mode);
    if (!r) return r;
  }
  if (!CreateDirectoryW(widePath(path).c_str(), nullptr)) {
    DWORD e = GetLastError();
    // Another process may have made it meanwhile; a directory is success.
    if (e == ERROR_ALREADY_EXISTS && isDirectoryFollow(path)) return {};
    return pathError("mkdir", path, e);
  }
  return {};
}

Result<void> setMode(const std::string& path, unsigned mode) {
  std::wstring w = widePath(path);
  DWORD attrs = GetFileAttributesW(w.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    return pathError("chmod", path, GetLastError());
  }
  DWORD next = (mode & 0200)
                   ? (attrs & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY))
                   : (attrs | FILE_ATTRIBUTE_READONLY);
  if (next != attrs && !SetFileAttributesW(w.c_str(), next)) {
    return pathError("chmod", path, GetLastError());
  }
  return {};
}

Result<std::string> readFileNoFollow(const std::string& path, uint64_t limit) {
  Handle h = openNoFollow(path, GENERIC_READ);
  if (!h.valid()) return pathError("open", path, GetLastError());
  if (typeOfHandle(h.get()) != FileType::kRegular) {
    return Error::platform(
        "open " + path + ": not a regular file",
        std::error_code(ERROR_INVALID_PARAMETER, std::system_category()),
        false);
  }
  return readAll(h.get(), path, limit);
}

Result<std::string> readFile(const std::string& path) {
  Handle h(CreateFileW(widePath(path).c_str(), GENERIC_READ, kShareAll, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valid()) return pathError("open", path, GetLastError());
  return readAll(h.get(), path, UINT64_MAX);
}

Result<std::unique_ptr<File>> createExclusive(const std::string& path,
                                              unsigned mode) {
  win32::PrivateSecurity priv;
  auto security = securityForMode(mode, priv, path);
  if (!security) return security.error();
  HANDLE h = CreateFileW(
      widePath(path).c_str(), GENERIC_WRITE, kShareAll, *security, CREATE_NEW,
      attributesForMode(mode) | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return pathError("open", path, GetLastError());
  }
  return std::unique_ptr<File>(std::make_unique<WinFile>(h, path));
}

Result<std::unique_ptr<File>> createOrTruncate(const std::string& path,
                                               unsigned mode) {
  win32::PrivateSecurity priv;
  auto security = securityForMode(mode, priv, path);
  if (!security) return security.error();
  // OPEN_ALWAYS and an explicit truncation, because CREATE_ALWAYS refuses
  // existing hidden or system files. The access list applies to a new file
  // only.
  HANDLE raw = CreateFileW(widePath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                           kShareAll, *security, OPEN_ALWAYS,
                           attributesForMode(mode), nullptr);
  if (raw == INVALID_HANDLE_VALUE) {
    return pathError("open", path, GetLastError());
  }
  Handle h(raw);
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    FILE_END_OF_FILE_INFO eof{};
    if (!SetFileInformationByHandle(h.get(), FileEndOfFileInfo, &eof,
                                    sizeof eof)) {
      return pathError("truncate", path, GetLastError());
    }
  }
  return std::unique_ptr<File>(std::make_unique<WinFile>(h.release(), path));
}

Result<void> removeFile(const std::string& path) {
  if (!DeleteFileW(widePath(path).c_str())) {
    return pathError("remove", path, GetLastError());
  }
  return {};
}

namespace {

BOOL WINAPI systemMoveFile(LPCWSTR from, LPCWSTR to, DWORD flags) {
  return MoveFileExW(from, to, flags);
}

win32::MoveFileCall gMoveFile = systemMoveFile;

// Errors that another process's open handle causes: an antivirus scan, the
// search indexer or a backup agent opens a file just written to read it,
// and so does a second copy of this program reading the configuration.
// Such a handle is closed again within moments.
bool isHeldOpen(DWORD e) {
  return e == ERROR_ACCESS_DENIED || e == ERROR_SHARING_VIOLATION ||
         e == ERROR_LOCK_VIOLATION;
}

// How long a replacement keeps trying while the file is held open, and the
// first pause (doubled after each attempt).
constexpr ULONGLONG kHeldOpenWaitMs = 1000;
constexpr DWORD kFirstPauseMs = 10;

}  // namespace

namespace win32 {

MoveFileCall setMoveFileForTesting(MoveFileCall call) {
  MoveFileCall previous = gMoveFile;
  gMoveFile = call ? call : systemMoveFile;
  return previous;
}

}  // namespace win32

Result<void> renameReplace(const std::string& from, const std::string& to) {
  const std::wstring wfrom = widePath(from);
  const std::wstring wto = widePath(to);
  const ULONGLONG end = GetTickCount64() + kHeldOpenWaitMs;
  DWORD pause = kFirstPauseMs;
  while (true) {
    // MOVEFILE_WRITE_THROUGH flushes only a move done as a copy (to another
    // volume, which also needs MOVEFILE_COPY_ALLOWED and never happens here:
    // the temporary file is beside the target). A rename within a volume is
    // a change of its metadata that the flag does not make durable; what
    // keeps a save whole is the temporary file's flush before the rename.
    if (gMoveFile(wfrom.c_str(), wto.c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return {};
    }
    const DWORD e = GetLastError();
    const ULONGLONG now = GetTickCount64();
    if (!isHeldOpen(e) || now >= end) {
      return win32::sysError("rename " + from + " " + to, e);
    }
    Sleep(static_cast<DWORD>(std::min<ULONGLONG>(pause, end - now)));
    pause *= 2;
  }
}

// Windows documents no call that makes a directory's entries durable
// (FlushFileBuffers is for files and volumes). The rename reaches the disk
// through the file system's metadata journal in its own time: a crash just
// after a save may bring back the old file, never a half-written one, since
// the new file's data was flushed before the rename.
Result<void> syncDir(const std::string&) { return {}; }

}  // namespace platform
