#include "store/private_store.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <system_error>

#include "core/rfc3339.h"
#include "platform/platform.h"

namespace kavlin {
namespace {

// The most of any private file read into memory. The files hold a few
// hundred bytes; this only keeps one grown by accident or on purpose from
// being read whole.
constexpr uint64_t kReadLimit = 1 << 20;

// Deletes the temporary file on every way out; after a successful rename
// the name is gone and the removal finds nothing.
class RemoveOnExit {
 public:
  explicit RemoveOnExit(std::string path) : path_(std::move(path)) {}
  ~RemoveOnExit() { (void)platform::removeFile(path_); }
  RemoveOnExit(const RemoveOnExit&) = delete;
  RemoveOnExit& operator=(const RemoveOnExit&) = delete;

 private:
  std::string path_;
};

struct TempFile {
  std::string path;
  std::unique_ptr<platform::File> file;
};

constexpr const char* kTempPrefix = ".credential-";
// Random names collide by chance about once in four billion draws, so a name
// that keeps existing means something else is wrong (a directory that
// answers "exists" to every name); the save fails instead of spinning.
constexpr int kTempAttempts = 64;
// A save running in another process at the same moment holds its temporary
// for well under this; older ones were left by a process that was killed.
constexpr int64_t kLeftoverAgeSeconds = 60;

// The prefix and a random 32-bit number, created exclusively; a name that
// exists already is drawn again, a bounded number of times.
Result<TempFile> createTemp(const std::string& dir) {
  Error last("could not create private temporary file");
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    auto bytes = platform::randomBytes(4);
    if (!bytes) return bytes.error();
    uint32_t n;
    std::memcpy(&n, bytes->data(), sizeof n);
    std::string path = platform::joinPath(dir, kTempPrefix + std::to_string(n));
    auto f = platform::createExclusive(path, 0600);
    if (f) return TempFile{path, std::move(*f)};
    if (f.error().code() != std::errc::file_exists) return f.error();
    last = f.error();
  }
  return last;
}

// The names createTemp draws: the prefix and the decimal digits of a 32-bit
// number.
bool isTempName(std::string_view name) {
  std::string_view prefix = kTempPrefix;
  if (!name.starts_with(prefix)) return false;
  std::string_view digits = name.substr(prefix.size());
  if (digits.empty() || digits.size() > 10) return false;
  if (digits.size() > 1 && digits[0] == '0') return false;
  uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  return n <= UINT32_MAX;
}

// Mode, write and flush, then close in every case; any failure fails it.
Result<void> writeTemp(platform::File& file, const std::string& bytes) {
  auto r = file.setMode(0600);
  if (r) r = file.write(bytes);
  if (r) r = file.sync();
  auto closed = file.close();
  if (!r) return r;
  return closed;
}

// Owner-only modes keep these files private on POSIX, so a file that lets
// anyone else in has been exposed or tampered with and is not trusted.
bool privateRegularFile(const platform::FileInfo& info) {
  return info.type == platform::FileType::kRegular && !info.othersMayAccess;
}

}  // namespace

Result<void> savePrivateJSON(const std::string& path, const JsonRecord& value) {
  std::string dir = platform::dirName(path);
  if (!platform::makeDirs(dir, 0700)) {
    return Error("could not create private configuration directory");
  }
  auto dirInfo = platform::statNoFollow(dir);
  if (!dirInfo || dirInfo->type != platform::FileType::kDirectory) {
    return Error("invalid configuration directory");
  }
  if (auto r = platform::setMode(dir, 0700); !r) return r;
  if (auto r = platform::restrictToOwner(dir); !r) return r;

  auto target = platform::statNoFollow(path);
  if (target && target->type != platform::FileType::kRegular) {
    return Error("refusing non-regular configuration");
  }

  // The writer cannot fail, so the encoding is settled before anything is
  // created.
  std::string bytes = encodeRecord(value);

  removeLeftoverTemps(dir, kLeftoverAgeSeconds);
  auto temp = createTemp(dir);
  if (!temp) return temp.error();
  RemoveOnExit cleanup(temp->path);

  if (!writeTemp(*temp->file, bytes)) {
    return Error("could not write private configuration");
  }
  if (auto r = platform::restrictToOwner(temp->path); !r) return r;
  if (auto r = platform::renameReplace(temp->path, path); !r) return r;
  // The new content is in place; a directory that cannot be synced does not
  // undo that, so the rename's success stands.
  (void)platform::syncDir(dir);
  return {};
}

void removeLeftoverTemps(const std::string& dir, int64_t olderThanSeconds) {
  auto dirInfo = platform::statNoFollow(dir);
  if (!dirInfo || dirInfo->type != platform::FileType::kDirectory) return;
  auto names = platform::listDirectory(dir);
  if (!names) return;
  const int64_t now = wallNow().sec;
  for (const std::string& name : *names) {
    if (!isTempName(name)) continue;
    const std::string path = platform::joinPath(dir, name);
    // Looked at without following a link, and removal unlinks the name
    // itself: a link of this name never leads to a file elsewhere.
    auto info = platform::statNoFollow(path);
    if (!info || info->type != platform::FileType::kRegular) continue;
    if (now - info->modified < olderThanSeconds) continue;
    (void)platform::removeFile(path);
  }
}

Result<Json> readPrivateJSON(const std::string& path,
                             const PrivateFileRules& rules) {
  auto info = platform::statNoFollow(path);
  if (!info) {
    if (info.error().isNotFound() || !rules.typeUnreadable) {
      return info.error();
    }
    return Error(rules.typeUnreadable);
  }
  const bool tooLarge = rules.maxSize > 0 && info->size > rules.maxSize;
  if (!privateRegularFile(*info) || tooLarge) return Error(kNotPrivateFile);
  auto data = platform::readFileNoFollow(
      path,
      rules.maxSize > 0 ? std::min(rules.maxSize, kReadLimit) : kReadLimit);
  if (!data) return Error(rules.unreadable);
  auto v = decodeJSON(std::move(*data), /*keepIntegers=*/true);
  if (!v || !v->isObject()) return Error(rules.unreadable);
  return std::move(*v);
}

bool readTextMember(const Json& obj, const char* key, std::string& field) {
  const Json* m = getMember(obj, key);
  if (!m || m->isNull()) return true;
  if (!m->isString()) return false;
  field = std::string(m->string());
  return true;
}

}  // namespace kavlin
