// POSIX paths and files. Error texts name the operation and the path the
// way users of common command-line tools expect ("open /x: permission
// denied"), so a platform failure can be printed unchanged.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "core/path_elements.h"
#include "platform/platform.h"

namespace platform {
namespace {

// The system's reason for `e`, starting lower-case like the rest of a
// message ("No such file or directory" -> "no such file or directory").
std::string reason(int e) {
  std::string r = std::strerror(e);
  // Only a capital followed by a small letter is lowered, so "No such file" becomes "no such file"
  // while a text that opens with an acronym or a single letter keeps its capital. The casts matter
  // because isupper and its kin are undefined for negative char values.
  if (r.size() >= 2 && std::isupper(static_cast<unsigned char>(r[0])) &&
      std::islower(static_cast<unsigned char>(r[1]))) {
    r[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(r[0])));
  }
  return r;
}

// Takes the code by value; callers that must clean up first save errno before doing so, since a
// later call may overwrite it. The last argument is true for ENOENT alone.
Error pathError(const std::string& op, const std::string& path, int e) {
  return Error::platform(op + " " + path + ": " + reason(e),
                         std::error_code(e, std::generic_category()),
                         e == ENOENT);
}

// Uses up the descriptor whatever the result: the caller must not touch that number again. EINTR
// counts as success.
Result<void> closeFd(int fd, const std::string& path) {
  // Linux releases the descriptor even when close reports an error, so it
  // is never retried.
  if (::close(fd) != 0 && errno != EINTR)
    return pathError("close", path, errno);
  return {};
}

// Owns one descriptor. fd_ is -1 once close() has run, and every later operation then fails with
// EBADF instead of reaching the system.
class PosixFile final : public File {
 public:
  PosixFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixFile() override {
    // An error from this close is lost, so a caller that needs to know about it must call close()
    // itself.
    if (fd_ >= 0) ::close(fd_);
  }

  // Writes everything or fails; after a failure an earlier part may already be in the file. Empty
  // input succeeds without a system call.
  Result<void> write(std::string_view bytes) override {
    if (fd_ < 0) return pathError("write", path_, EBADF);
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return pathError("write", path_, errno);
      // A write that takes nothing and gives no cause would be retried for
      // ever; it is a failure like any other.
      if (n == 0) return pathError("write", path_, EIO);
      // A short write is followed by another that reports the real cause
      // (a full disk, the file size limit).
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }

  Result<void> setMode(unsigned mode) override {
    if (fd_ < 0) return pathError("chmod", path_, EBADF);
    // Works on the open descriptor, so it reaches this file even if the path now names another.
    // Unlike the mode given at open, it is not reduced by the umask.
    if (::fchmod(fd_, static_cast<mode_t>(mode)) != 0) {
      return pathError("chmod", path_, errno);
    }
    return {};
  }

  Result<void> sync() override {
    if (fd_ < 0) return pathError("sync", path_, EBADF);
    while (::fsync(fd_) != 0) {
      if (errno != EINTR) return pathError("sync", path_, errno);
    }
    return {};
  }

  Result<void> close() override {
    if (fd_ < 0) return pathError("close", path_, EBADF);
    int fd = fd_;
    // Cleared before the close, even one that fails: the system may hand the number to another
    // file at once, and a second close from the destructor would hit that one.
    fd_ = -1;
    return closeFd(fd, path_);
  }

 private:
  int fd_;
  std::string path_;
};

// The mode takes effect only when the call creates the file, and then less the umask. An existing
// file keeps its permissions.
Result<std::unique_ptr<File>> openForWrite(const std::string& path, int flags,
                                           unsigned mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags,
                static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return pathError("open", path, errno);
  return std::unique_ptr<File>(std::make_unique<PosixFile>(fd, path));
}

// Reads from `fd` until the end; more than `limit` bytes is an error.
Result<std::string> readAll(int fd, const std::string& path, uint64_t limit) {
  std::string data;
  char buf[16384];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return pathError("read", path, errno);
    if (n == 0) return data;
    // data never exceeds limit, so the subtraction cannot wrap, whereas a sum could when limit is
    // UINT64_MAX. With limit 10 and 8 bytes held, reading 2 more passes and reading 3 fails.
    if (static_cast<uint64_t>(n) > limit - data.size()) {
      return pathError("read", path, EFBIG);
    }
    data.append(buf, static_cast<size_t>(n));
  }
}

FileType typeOf(mode_t m) {
  if (S_ISREG(m)) return FileType::kRegular;
  if (S_ISDIR(m)) return FileType::kDirectory;
  if (S_ISLNK(m)) return FileType::kSymlink;
  return FileType::kOther;
}

}  // namespace

const char kPathSeparator = '/';

std::string cleanPath(const std::string& path) {
  if (path.empty()) return ".";
  bool rooted = path[0] == '/';
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string part = path.substr(i, j - i);
    i = j + 1;
    kavlin::appendCleanElement(parts, std::move(part), rooted);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out.push_back('/');
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

// An absolute second path does not replace the first: "/x" and "/y" are joined under "/x". Two
// empty paths give an empty string, not ".".
std::string joinPath(const std::string& a, const std::string& b) {
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return cleanPath(b);
  if (b.empty()) return cleanPath(a);
  return cleanPath(a + "/" + b);
}

std::string dirName(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // The slash is kept so that "/x" gives "/"; without it the empty remainder would become ".".
  return cleanPath(path.substr(0, slash + 1));
}

// An empty path gives the working directory.
Result<std::string> absolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return cleanPath(path);
  std::vector<char> buf(4096);
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) {
      int e = errno;
      return Error::platform("getwd: " + reason(e),
                             std::error_code(e, std::generic_category()),
                             e == ENOENT);
    }
    // ERANGE means the buffer was too small, so it grows from 4096 to 8192 and so on until the
    // name fits.
    buf.resize(buf.size() * 2);
  }
  return joinPath(buf.data(), path);
}

Result<FileInfo> statNoFollow(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return pathError("lstat", path, errno);
  FileInfo info;
  info.type = typeOf(st.st_mode);
  info.size = static_cast<uint64_t>(st.st_size);
  // True if group or others hold any permission bit: 0640 & 077 is 040, so true; 0600 gives 0, so
  // false.
  info.othersMayAccess = (st.st_mode & 077) != 0;
  info.modified = static_cast<int64_t>(st.st_mtim.tv_sec);
  return info;
}

// Any failure, such as a missing item, a dangling link or a denied lookup, reads as false.
bool isDirectoryFollow(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Result<std::vector<std::string>> listDirectory(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return pathError("opendir", dir, errno);
  std::vector<std::string> names;
  while (true) {
    // readdir returns null both at the end and on an error, and only errno tells them apart. It is
    // reset each round because other calls in the loop may change it.
    errno = 0;
    struct dirent* e = ::readdir(d);
    if (e == nullptr) break;
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  // Saved before closedir, which may set errno itself.
  int e = errno;
  ::closedir(d);
  if (e != 0) return pathError("readdir", dir, e);
  return names;
}

// Creates missing parents first: for "a/b/c" it makes "a", then "a/b", then the path itself, each
// with the same mode less the umask. Directories made before a failure stay.
Result<void> makeDirs(const std::string& path, unsigned mode) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return pathError("mkdir", path, ENOTDIR);
  }
  std::string parent = dirName(path);
  // These tests end the recursion: "." and "/" are taken to exist, and a path that is its own
  // parent has nothing above it.
  if (parent != path && parent != "." && parent != "/") {
    auto r = makeDirs(parent, mode);
    if (!r) return r;
  }
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) {
    int e = errno;
    // Another process may have made it meanwhile; a directory is success.
    if (e == EEXIST && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      return {};
    }
    // A dangling link also ends here: stat fails on it, mkdir reports EEXIST, and lstat sees a
    // link instead of a directory.
    return pathError("mkdir", path, e);
  }
  return {};
}

// Follows a link at the end of the path and changes its target.
Result<void> setMode(const std::string& path, unsigned mode) {
  if (::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0) {
    return pathError("chmod", path, errno);
  }
  return {};
}

// O_NOFOLLOW refuses a link only as the last element; links among the parent directories are still
// followed.
Result<std::string> readFileNoFollow(const std::string& path, uint64_t limit) {
  // O_NONBLOCK keeps the open from hanging on a named pipe; the type check
  // below then refuses it.
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return pathError("open", path, errno);
  struct stat st;
  // The type is taken from the open descriptor, not the path, so the item checked is the item read
  // even if the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return pathError("stat", path, e);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Error::platform("open " + path + ": not a regular file",
                           std::make_error_code(std::errc::invalid_argument),
                           false);
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  auto data = readAll(fd, path, limit);
  ::close(fd);
  return data;
}

// Follows links, sets no practical size limit and accepts any type of item, so opening a named
// pipe waits for a writer.
Result<std::string> readFile(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return pathError("open", path, errno);
  auto data = readAll(fd, path, UINT64_MAX);
  ::close(fd);
  return data;
}

Result<std::unique_ptr<File>> createExclusive(const std::string& path,
                                              unsigned mode) {
  // O_EXCL makes the open fail with EEXIST if the name is taken, even by a dangling link.
  return openForWrite(path, O_EXCL | O_NOFOLLOW, mode);
}

Result<std::unique_ptr<File>> createOrTruncate(const std::string& path,
                                               unsigned mode) {
  return openForWrite(path, O_TRUNC, mode);
}

Result<void> removeFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return pathError("remove", path, errno);
  return {};
}

// Replaces an existing target in one step, so other processes see either the old file or the new
// one. Both paths must be on the same file system. ENOENT may concern the source or the target's
// directory.
Result<void> renameReplace(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    int e = errno;
    return Error::platform("rename " + from + " " + to + ": " + reason(e),
                           std::error_code(e, std::generic_category()),
                           e == ENOENT);
  }
  return {};
}

// Makes changes to the directory's entries, such as a rename, durable; syncing a file does not
// ensure that for its name.
Result<void> syncDir(const std::string& dir) {
  int fd;
  do {
    fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return pathError("open", dir, errno);
  // Starts as success and is replaced only by a real failure, so the descriptor is closed on every
  // way out of the loop.
  Result<void> r;
  while (::fsync(fd) != 0) {
    if (errno == EINTR) continue;
    // Some file systems cannot sync a directory; their entries are as
    // durable as they will get.
    if (errno != EINVAL) r = pathError("sync", dir, errno);
    break;
  }
  ::close(fd);
  return r;
}

Result<void> restrictToOwner(const std::string&) { return {}; }

}  // namespace platform
