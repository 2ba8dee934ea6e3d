/*
 * Keeps one JSON document on disk and reports trouble as a Failure carrying either the system's
 * error text or a parse complaint. Saving has a fixed order: write everything, fsync, close,
 * rename, then sync the directory, so the path holds the old document or the new one, not half of
 * one. If a step up to the rename fails, the temporary file is removed and the old document stays.
 */
#include "state_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "http_answers.h"

namespace devserver {
namespace {

Failure systemFailure(const std::string& what, const std::string& path) {
  return Failure{what + " " + path + ": " + std::strerror(errno)};
}

// "/state.json" gives "/", "state.json" gives "." and "run/state.json" gives "run".
std::string directoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

Result<std::optional<nlohmann::json>> loadStateFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (errno == ENOENT) return std::optional<nlohmann::json>();
    return systemFailure("cannot read state file", path);
  }
  std::stringstream buf;
  buf << in.rdbuf();
  // The false turns parse exceptions off, so bad text, an empty file included, comes back as a
  // discarded value.
  auto doc = nlohmann::json::parse(buf.str(), nullptr, false);
  if (doc.is_discarded()) {
    return Failure{"state file " + path + " is not JSON"};
  }
  return std::optional<nlohmann::json>(std::move(doc));
}

Status<> saveStateFile(const std::string& path, const nlohmann::json& state) {
  std::string text = toJsonText(state);
  std::string tmpl = path + ".XXXXXX";
  int fd = mkstemp(tmpl.data());
  if (fd < 0) return systemFailure("cannot create temporary file for", path);
  // mkstemp already gives 0600; the state holds credential digests.
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Built before close and unlink, since either may overwrite errno.
      Failure f = systemFailure("cannot write", tmpl);
      close(fd);
      unlink(tmpl.c_str());
      return f;
    }
    done += static_cast<size_t>(n);
  }
  bool flushed = fsync(fd) == 0;
  if (close(fd) != 0) flushed = false;
  if (!flushed) {
    Failure f = systemFailure("cannot flush", tmpl);
    unlink(tmpl.c_str());
    return f;
  }
  if (rename(tmpl.c_str(), path.c_str()) != 0) {
    Failure f = systemFailure("cannot replace", path);
    unlink(tmpl.c_str());
    return f;
  }
  // The rename itself must reach the disk too.
  int dir = open(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return Ok{};
}

}  // namespace devserver
