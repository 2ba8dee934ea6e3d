#include "server.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "agents.h"
#include "approval_routes.h"
#include "http_answers.h"
#include "state_file.h"
#include "text.h"

namespace devserver {
namespace {

// Keys are read one per line; blank lines and lines starting with '#' are
// skipped.
Status<> readKeys(const std::string& path, State& state) {
  std::ifstream in(path);
  if (!in) return Failure{"cannot read API keys file " + path};
  std::string line;
  int n = 0, lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    std::string key(trimSpace(line));
    if (key.empty() || key[0] == '#') continue;
    // The line number, never the line: it may be a working credential.
    if (!state.addApiKey(key, "API key " + std::to_string(++n))) {
      return Failure{"API keys file " + path + ", line " +
                     std::to_string(lineNo) + ": not a client credential"};
    }
  }
  if (n == 0) return Failure{"API keys file " + path + " holds no key"};
  return Ok{};
}

}  // namespace

DevServer::DevServer(ServerOptions options)
    : options_(std::move(options)), chaos_(options_.chaos) {}

DevServer::~DevServer() { (void)stop(); }

Status<> DevServer::start() {
  std::vector<Agent> agents = builtInAgents();
  if (!options_.agentsFile.empty()) {
    auto loaded = loadAgents(options_.agentsFile);
    if (!loaded) return loaded.error();
    agents = std::move(*loaded);
  }
  state_ = std::make_unique<State>(options_, std::move(agents));
  if (!options_.stateFile.empty()) {
    auto saved = loadStateFile(options_.stateFile);
    if (!saved) return saved.error();
    if (*saved) {
      // Members of the wrong type make the JSON library throw; a state
      // file we cannot take over is refused as a whole.
      Status<> restored = Failure{
          "the state file is not one this program "
          "wrote"};
      try {
        restored = state_->restore(**saved);
      } catch (const nlohmann::json::exception&) {
      }
      if (!restored) {
        return Failure{options_.stateFile + ": " + restored.error().message};
      }
    }
  }
  if (!options_.apiKeysFile.empty()) {
    auto keys = readKeys(options_.apiKeysFile, *state_);
    if (!keys) return keys.error();
  } else {
    startKey_ = state_->issueApiKey();
  }

  // Event streams hold a worker each for as long as they are open.
  http_.new_task_queue = [] { return new httplib::ThreadPool(32); };
  http_.set_keep_alive_timeout(2);
  http_.set_read_timeout(10, 0);
  http_.set_write_timeout(10, 0);
  http_.set_payload_max_length(1024 * 1024);
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    serve(req, res);
  };
  http_.Get(".*", handler);
  http_.Post(".*", handler);
  http_.Put(".*", handler);
  http_.Patch(".*", handler);
  http_.Delete(".*", handler);
  http_.Options(".*", handler);
  http_.set_exception_handler([](const httplib::Request&,
                                 httplib::Response& res,
                                 const std::exception_ptr&) {
    sendError(res, apiError(500, "internal_error", "unexpected failure"));
  });
  if (!options_.quiet) {
    http_.set_logger(
        [](const httplib::Request& req, const httplib::Response& res) {
          // The path only: queries carry cursors and user codes, headers carry
          // credentials, and neither belongs in a log.
          std::fprintf(stderr, "kavlin-devserver: %s %s %d\n",
                       req.method.c_str(), rawPath(req).c_str(), res.status);
        });
  }

  int port = options_.port;
  if (port == 0) {
    port = http_.bind_to_any_port("127.0.0.1");
  } else if (!http_.bind_to_port("127.0.0.1", port)) {
    port = -1;
  }
  if (port <= 0) {
    return Failure{"cannot listen on 127.0.0.1:" +
                   std::to_string(options_.port)};
  }
  origin_ = "http://127.0.0.1:" + std::to_string(port);
  const std::string portPart = ":" + std::to_string(port);
  hosts_ = {"127.0.0.1" + portPart, "localhost" + portPart};
  siteOrigins_ = {origin_, "http://localhost" + portPart};
  const std::string& pub = options_.publicOrigin;
  if (!pub.empty()) {
    // A frontend may pass the Host it was reached by with or without its
    // port ($http_host or $host in nginx's terms).
    std::string authority = pub.substr(pub.find("//") + 2);
    hosts_.push_back(authority);
    size_t colon = authority.rfind(':');
    if (colon != std::string::npos && authority.back() != ']') {
      hosts_.push_back(authority.substr(0, colon));
    }
    siteOrigins_.push_back(pub);
  }
  api_ = std::make_unique<ApiContext>(ApiContext{
      *state_, chaos_, pub.empty() ? origin_ : pub, options_.keepAlive});
  listener_ = std::thread([this] { http_.listen_after_bind(); });
  saver_ = std::thread([this] { saveLoop(); });
  return Ok{};
}

void DevServer::serve(const httplib::Request& req, httplib::Response& res) {
  // Only names of this machine and of its frontend: a page on some other
  // host name that resolves to 127.0.0.1 must not count as the same site
  // as ours.
  std::string host = req.get_header_value("Host");
  if (std::find(hosts_.begin(), hosts_.end(), host) == hosts_.end()) {
    return sendError(res, invalidRequest("unknown host name", 421));
  }
  if (req.target.starts_with("/api/")) {
    handleApi(*api_, req, res);
  } else {
    handleApprovalPage(*state_, siteOrigins_, req, res);
  }
}

void DevServer::saveLoop() {
  std::unique_lock<std::mutex> lock(saveMu_);
  while (!stopping_) {
    saveCv_.wait_for(lock, std::chrono::milliseconds(250));
    if (options_.stateFile.empty() || !state_->takeDirty()) continue;
    lock.unlock();
    auto saved = saveStateFile(options_.stateFile, state_->snapshotForSave());
    if (!saved) {
      std::fprintf(stderr, "kavlin-devserver: %s\n",
                   saved.error().message.c_str());
    }
    lock.lock();
  }
}

Status<> DevServer::stop() {
  if (stopped_ || !state_) return Ok{};
  stopped_ = true;
  state_->stop();
  http_.stop();
  if (listener_.joinable()) listener_.join();
  {
    std::lock_guard<std::mutex> lock(saveMu_);
    stopping_ = true;
  }
  saveCv_.notify_all();
  if (saver_.joinable()) saver_.join();
  if (options_.stateFile.empty()) return Ok{};
  return saveStateFile(options_.stateFile, state_->snapshotForSave());
}

}  // namespace devserver
