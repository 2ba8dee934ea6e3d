// The one boundary between the program and the operating system. Free
// functions and small value types only; CMake picks the POSIX or the Windows
// implementation files. Errors from the system keep their code, and "not
// found" is recognisable through Error::isNotFound.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/io.h"
#include "core/result.h"

namespace platform {

using kavlin::Error;
using kavlin::Result;

// ---- Process and console -------------------------------------------------

// Process-wide set-up before anything else runs: a write to a closed pipe
// must fail as a value, not end the process.
void initProcess();
// The command line after the program name, as UTF-8.
std::vector<std::string> arguments(int argc, char** argv);

// The value of an environment variable, or empty when unset or empty (the
// program treats both alike).
std::string envOrEmpty(const char* name);

// Cancels `root` on the first console interrupt (Ctrl-C, Ctrl-Break); later
// interrupts are absorbed and never end the process. Stays for the process's
// life.
void subscribeInterrupt(const kavlin::ContextPtr& root);
// Ends the process with `code` at once: no static destructors, no library
// clean-up. Where the system runs interrupt handlers on threads of its own
// (Windows), a handler still running is let finish first.
[[noreturn]] void exitProcess(int code);

kavlin::Input& standardInput();
kavlin::Output& standardOutput();
kavlin::Output& standardError();

// ---- Directories and names ----------------------------------------------

// $HOME (USERPROFILE on Windows).
Result<std::string> homeDir();
// $XDG_CONFIG_HOME or $HOME/.config (AppData on Windows).
Result<std::string> userConfigDir();
// $XDG_CACHE_HOME or $HOME/.cache (LocalAppData on Windows).
Result<std::string> userCacheDir();
// The machine's host name as the system reports it.
Result<std::string> machineHostName();
// Bytes from the system's cryptographically secure source.
Result<std::string> randomBytes(size_t n);
// The local time zone's offset from UTC, in seconds, at `t`.
long localUtcOffset(std::time_t t);

// ---- Paths ----------------------------------------------------------------

extern const char kPathSeparator;
// `path` made absolute against the working directory, in clean form.
Result<std::string> absolutePath(const std::string& path);
// Lexical clean-up: duplicate separators and "." removed, ".." resolved.
std::string cleanPath(const std::string& path);
// `a` and `b` joined by one separator and cleaned; empty parts are skipped.
std::string joinPath(const std::string& a, const std::string& b);
// Everything before the last separator, cleaned ("." when there is none,
// the root for an item in the root).
std::string dirName(const std::string& path);

// ---- Files ----------------------------------------------------------------

enum class FileType { kRegular, kDirectory, kSymlink, kOther };

struct FileInfo {
  FileType type = FileType::kOther;
  uint64_t size = 0;
  // True when the item's permission bits let anyone but its owner in (group
  // or other bits on POSIX). Always false where an access list, not a mode,
  // decides who may read.
  bool othersMayAccess = false;
  // The last change of the item's content, in seconds since 1970-01-01 UTC.
  int64_t modified = 0;
};

// Type and size of the item itself; links are not followed.
Result<FileInfo> statNoFollow(const std::string& path);
// True when `path` names a directory, following links.
bool isDirectoryFollow(const std::string& path);
// The names in a directory, without "." and "..", in no particular order.
Result<std::vector<std::string>> listDirectory(const std::string& dir);

// Creates `path` and its missing parents with `mode`; existing ones are fine.
Result<void> makeDirs(const std::string& path, unsigned mode);
Result<void> setMode(const std::string& path, unsigned mode);

// Reads a whole regular file without following a link at `path`. Fails with
// a platform error when it holds more than `limit` bytes.
Result<std::string> readFileNoFollow(const std::string& path,
                                     uint64_t limit = UINT64_MAX);
// Reads a whole file (links followed).
Result<std::string> readFile(const std::string& path);

// An open file that is closed (errors ignored) when destroyed.
class File {
 public:
  virtual ~File() = default;
  virtual Result<void> write(std::string_view bytes) = 0;
  virtual Result<void> setMode(unsigned mode) = 0;
  // Flushes the file's data to stable storage.
  virtual Result<void> sync() = 0;
  virtual Result<void> close() = 0;
};

// Creates a new file; fails when the name exists already.
Result<std::unique_ptr<File>> createExclusive(const std::string& path,
                                              unsigned mode);
// Creates the file with `mode` or truncates an existing one.
Result<std::unique_ptr<File>> createOrTruncate(const std::string& path,
                                               unsigned mode);

// Removes a file (never a directory). A missing item gives a not-found error.
Result<void> removeFile(const std::string& path);
// Renames over an existing target.
Result<void> renameReplace(const std::string& from, const std::string& to);
// Makes a directory's entries durable (POSIX fsync of the directory; a no-op
// where the system has no such step).
Result<void> syncDir(const std::string& dir);

// Gives `path` an access list that admits only the current user. A no-op on
// systems whose owner-only modes already do that.
Result<void> restrictToOwner(const std::string& path);

}  // namespace platform
