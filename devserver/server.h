// The stand-in as a whole: the state, the HTTP server on 127.0.0.1, and the
// thread that keeps the --state file current.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api_routes.h"
#include "chaos.h"
#include "options.h"
#include "result.h"
#include "state.h"

namespace devserver {

class DevServer {
 public:
  explicit DevServer(ServerOptions options);
  ~DevServer();
  DevServer(const DevServer&) = delete;
  DevServer& operator=(const DevServer&) = delete;

  // Loads agents, keys and saved state, binds the port and starts serving.
  Status<> start();
  // "http://127.0.0.1:PORT", once started.
  const std::string& origin() const { return origin_; }
  // The API key made for this run; empty when --api-keys gave the keys.
  const std::string& startKey() const { return startKey_; }
  // Ends streams, stops serving and writes the state one last time.
  Status<> stop();

 private:
  void serve(const httplib::Request& req, httplib::Response& res);
  void saveLoop();

  ServerOptions options_;
  Chaos chaos_;
  std::unique_ptr<State> state_;
  std::unique_ptr<ApiContext> api_;
  httplib::Server http_;
  std::thread listener_;
  std::thread saver_;
  std::mutex saveMu_;
  std::condition_variable saveCv_;
  bool stopping_ = false;
  bool stopped_ = false;
  std::string origin_;
  // The Host values and form-post origins taken as this server's own.
  std::vector<std::string> hosts_;
  std::vector<std::string> siteOrigins_;
  std::string startKey_;
};

}  // namespace devserver
