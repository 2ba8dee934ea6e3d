// The real kavlin-devserver as a child process on a free loopback port, and
// an HTTP client for it.
#pragma once

#include <httplib.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace devtest {

class ServerProcess {
 public:
  // Starts the stand-in with `--port 0 --quiet` and `args`; fails the test
  // (ASSERT) when it does not print its origin within five seconds.
  explicit ServerProcess(std::vector<std::string> args = {},
                         bool expectKey = true);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  bool started() const { return !origin_.empty(); }
  const std::string& origin() const { return origin_; }
  const std::string& key() const { return key_; }
  // Sends `signal` and waits up to `seconds` for the exit; the exit status
  // (0..255), or -1 when it ended otherwise or did not end in time.
  int stop(int signal, int seconds = 5);

  httplib::Client client() const;

 private:
  int pid_ = -1;
  std::string origin_;
  std::string key_;
};

// The result of one running stand-in process that failed to start: its
// exit code and standard error.
struct StartFailure {
  int exitCode = -1;
  std::string err;
};
StartFailure runToFailure(const std::vector<std::string>& args);

struct Answer {
  int status = 0;
  nlohmann::json body;  // discarded when the body was not JSON
  std::string raw;
  httplib::Headers headers;
};

// One exchange; `token` empty: no Authorization header.
Answer call(const ServerProcess& s, const std::string& method,
            const std::string& path, const std::string& token,
            const std::string& body = "",
            const std::string& contentType = "application/json",
            const httplib::Headers& extra = {});

// A directory under the system temp dir, removed with its files.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& text);

}  // namespace devtest
