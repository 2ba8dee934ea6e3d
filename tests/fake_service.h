// A scripted stand-in for the web service on a loopback port: each route has
// a handler that sees the recorded request and returns the reply, or writes a
// chunked event stream piece by piece. Everything it received is kept for the
// test to inspect.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace testing_kavlin {

struct Recorded {
  std::string method;
  std::string path;   // raw, as sent (escapes kept), before '?'
  std::string query;  // raw, after '?'; empty when there is none
  std::string body;
  // Lower-case names; repeated headers joined by ", ".
  std::map<std::string, std::string> headers;
  // Every header line as received (lower-case names), repeats included.
  std::vector<std::pair<std::string, std::string>> headerList;
  std::chrono::steady_clock::time_point at;
  // The client's port: requests on one connection share it.
  int clientPort = 0;

  // The header's value, or "" when absent.
  std::string header(const std::string& lowerName) const;
  bool hasHeader(const std::string& lowerName) const;
  // How many header lines carry this name.
  size_t headerCount(const std::string& lowerName) const;
};

struct Reply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string contentType = "application/json";
  // Send the status and headers (with the full Content-Length), then close
  // the connection without sending any body.
  bool dropAfterHeaders = false;
  // Send the headers and only this many body bytes, then close.
  std::optional<size_t> dropAfterBytes;
  // Wait this long before answering (ends early when the service stops).
  std::chrono::milliseconds delay{0};
};

// A reply with a JSON (or any) body and optional extra headers; aggregate
// initialisation of Reply trips -Wmissing-field-initializers.
Reply makeReply(int status, std::string body,
                std::vector<std::pair<std::string, std::string>> headers = {});

// Writes one streamed answer (chunked). Every method is safe to call only
// from the handler that received it.
class StreamWriter {
 public:
  // False once the client has gone away, the service is stopping or drop()
  // was called.
  bool write(std::string_view bytes);
  // Pauses; returns false early when the service is stopping or the client
  // has gone away, so that a handler whose client left ends soon.
  bool sleepFor(std::chrono::milliseconds d);
  // Ends the connection abruptly (no final chunk) when the handler returns.
  void drop() { dropped_ = true; }
  bool dropped() const { return dropped_; }

  // Internal: set up by FakeService.
  std::function<bool(const char*, size_t)> sink_;
  std::function<bool(std::chrono::milliseconds)> sleeper_;
  std::function<bool()> writable_;

 private:
  bool dropped_ = false;
};

using Handler = std::function<Reply(const Recorded&)>;
using StreamHandler = std::function<void(const Recorded&, StreamWriter&)>;

// A service over TLS with the given certificate and key (PEM files),
// listening on `bindAddress` and named `host` in its origin.
struct TlsSetup {
  std::string certFile;
  std::string keyFile;
  std::string host = "127.0.0.1";
  std::string bindAddress = "127.0.0.1";
};

// Whether the service closes each connection after its answer (so that its
// teardown never waits on an idle client) or keeps it open for the next
// request, as the real service does.
enum class Connections { kClose, kKeepAlive };

class FakeService {
 public:
  // Listens on `host`, an IPv4 or IPv6 loopback address.
  explicit FakeService(const std::string& host = "127.0.0.1",
                       Connections connections = Connections::kClose);
  explicit FakeService(const TlsSetup& tls,
                       Connections connections = Connections::kClose);
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  // "http://127.0.0.1:PORT" ("http://[::1]:PORT" on IPv6), or
  // "https://HOST:PORT" over TLS.
  std::string origin() const;
  int port() const { return port_; }

  // Routes match the method and the raw path (before '?') exactly. A later
  // registration for the same route replaces the earlier one.
  void on(const std::string& method, const std::string& path, Handler h);
  // A fixed reply.
  void onReply(const std::string& method, const std::string& path, Reply r);
  // A chunked answer written by `h`; its Content-Type is text/event-stream
  // unless `contentType` says otherwise; `status` is sent with the headers.
  void onStream(const std::string& method, const std::string& path,
                StreamHandler h, int status = 200,
                std::string contentType = "text/event-stream");

  std::vector<Recorded> requests() const;
  // The recorded requests for one raw path.
  std::vector<Recorded> requestsTo(const std::string& path) const;
  void clearRequests();
  // Blocks until `n` requests have been recorded or `timeout` passes.
  bool waitForRequests(size_t n, std::chrono::milliseconds timeout) const;

  // Interruptible pause for handlers: false when the service is stopping.
  bool pause(std::chrono::milliseconds d) const;

 private:
  struct Route {
    Handler handler;
    StreamHandler stream;
    int streamStatus = 200;
    std::string streamType;
  };

  void serve(const void* req, void* res);
  void start(const std::string& bindAddress, Connections connections);

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  std::string origin_;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool stopping_ = false;
  std::map<std::pair<std::string, std::string>, Route> routes_;
  std::vector<Recorded> requests_;
};

// A loopback port whose listening socket takes connections into its backlog
// but never accepts or answers them: a service that never replies.
class SilentPort {
 public:
  SilentPort();
  ~SilentPort();
  SilentPort(const SilentPort&) = delete;
  SilentPort& operator=(const SilentPort&) = delete;
  std::string origin() const;
  int port() const { return port_; }
  // True once a client has connected (the connection waits, never taken).
  bool hasWaitingConnection() const;

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace testing_kavlin
