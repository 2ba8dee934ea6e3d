#include "store/private_store.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <system_error>

#include "platform/platform.h"

namespace kavlin {
namespace {

constexpr uint64_t kPrivateReadLimit = 16384;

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

// ".credential-" and a random 32-bit number, created exclusively; a name
// that exists already is drawn again.
Result<TempFile> createTemp(const std::string& dir) {
  while (true) {
    auto bytes = platform::randomBytes(4);
    if (!bytes) return bytes.error();
    uint32_t n;
    std::memcpy(&n, bytes->data(), sizeof n);
    std::string path =
        platform::joinPath(dir, ".credential-" + std::to_string(n));
    auto f = platform::createExclusive(path, 0600);
    if (f) return TempFile{path, std::move(*f)};
    if (f.error().code() != std::errc::file_exists) return f.error();
  }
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
  if (auto r = platform::protectWindows(dir); !r) return r;

  auto target = platform::statNoFollow(path);
  if (target && target->type != platform::FileType::kRegular) {
    return Error("refusing non-regular configuration");
  }

  // The writer cannot fail, so the encoding is settled before anything is
  // created.
  std::string bytes = encodeRecord(value);

  auto temp = createTemp(dir);
  if (!temp) return temp.error();
  RemoveOnExit cleanup(temp->path);

  if (!writeTemp(*temp->file, bytes)) {
    return Error("could not write private configuration");
  }
  if (auto r = platform::protectWindows(temp->path); !r) return r;
  if (auto r = platform::renameReplace(temp->path, path); !r) return r;
  // The new content is in place; a directory that cannot be synced does not
  // undo that, so the rename's success stands.
  (void)platform::syncDir(dir);
  return {};
}

Result<Json> readPrivateJSON(const std::string& path) {
  auto info = platform::statNoFollow(path);
  if (!info) return info.error();
  if (!privateRegularFile(*info) || info->size > kPrivateReadLimit) {
    return Error(kNotPrivateFile);
  }
  auto data = platform::readFileNoFollow(path, kPrivateReadLimit);
  if (!data) return Error("could not read private authorization");
  auto v = decodeJSON(std::move(*data), /*keepIntegers=*/true);
  if (!v || !v->isObject()) {
    return Error("could not read private authorization");
  }
  return std::move(*v);
}

}  // namespace kavlin
