/*
 * Runs an httplib server on its own thread and answers it from a table of routes. Requests of the
 * six registered methods reach serve(), which records the request and copies its route under mu_,
 * then runs the route's handler with the lock released. Tests wait for recorded requests on cv_,
 * and pausing handlers wait on the same variable, so the destructor can wake them before it joins
 * the thread. SilentPort is separate: a bare listening socket without a thread.
 */
#include "fake_service.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace testing_kavlin {

namespace {

std::string lower(std::string s) {
  // std::tolower is undefined for negative values other than EOF, which a plain char above 0x7F
  // can be; hence the cast.
  for (char& c : s) c = static_cast<char>(std::tolower((unsigned char)c));
  return s;
}

// httplib files the peer's addresses among the request headers; they never
// came over the wire.
bool isSyntheticHeader(const std::string& lowerName) {
  return lowerName == "remote_addr" || lowerName == "remote_port" ||
         lowerName == "local_addr" || lowerName == "local_port";
}

}  // namespace

std::string Recorded::header(const std::string& lowerName) const {
  auto it = headers.find(lowerName);
  return it == headers.end() ? std::string() : it->second;
}

bool Recorded::hasHeader(const std::string& lowerName) const {
  return headers.count(lowerName) != 0;
}

size_t Recorded::headerCount(const std::string& lowerName) const {
  // Counts in the list because the map folds repeats: two x-a lines give 2 here but one map entry.
  return static_cast<size_t>(
      std::count_if(headerList.begin(), headerList.end(),
                    [&](const auto& h) { return h.first == lowerName; }));
}

Reply makeReply(int status, std::string body,
                std::vector<std::pair<std::string, std::string>> headers) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

bool StreamWriter::write(std::string_view bytes) {
  if (dropped_) return false;
  // In chunked coding a zero-length chunk ends the body, so an empty piece is not passed to the
  // sink.
  if (bytes.empty()) return true;
  return sink_(bytes.data(), bytes.size());
}

bool StreamWriter::sleepFor(std::chrono::milliseconds d) {
  // In slices, so that a long pause ends soon after the client has gone.
  constexpr std::chrono::milliseconds kSlice{50};
  // A pause of 120 ms sleeps 50, 50 and 20 ms, asking before each slice whether the client is
  // still there.
  while (d.count() > 0) {
    if (dropped_ || !writable_()) return false;
    const auto step = std::min(d, kSlice);
    if (!sleeper_(step)) return false;
    d -= step;
  }
  // Catches a client that left during the last slice; for a zero or negative pause it is the only
  // check.
  return !dropped_ && writable_();
}

FakeService::FakeService(const std::string& host, Connections connections)
    : server_(std::make_unique<httplib::Server>()) {
  start(host, connections);
  // An IPv6 literal needs brackets in a URL, or its colons would run into the port: "::1" becomes
  // "[::1]". The port is known only once start() has bound it.
  const std::string shown =
      host.find(':') == std::string::npos ? host : "[" + host + "]";
  origin_ = "http://" + shown + ":" + std::to_string(port_);
}

FakeService::FakeService(const TlsSetup& tls, Connections connections)
    : server_(std::make_unique<httplib::SSLServer>(tls.certFile.c_str(),
                                                   tls.keyFile.c_str())) {
  // Checked before start(), while there is no thread yet that would have to be joined.
  if (!server_->is_valid()) throw std::runtime_error("fake service: bad TLS");
  start(tls.bindAddress, connections);
  // Uses the name from the setup, not the bind address, so the two may differ.
  origin_ = "https://" + tls.host + ":" + std::to_string(port_);
}

void FakeService::start(const std::string& bindAddress,
                        Connections connections) {
  // A kept connection holds a worker polling it until its keep-alive time
  // runs out, which stopping waits for: one answer per connection unless the
  // test asks, and a short keep-alive when it does.
  if (connections == Connections::kClose) server_->set_keep_alive_max_count(1);
  server_->set_keep_alive_timeout(1);
  server_->set_read_timeout(5, 0);
  server_->set_write_timeout(5, 0);
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    serve(&req, &res);
  };
  // The pattern matches every path, so an unregistered one also reaches serve() and is recorded
  // before it gets its 404.
  server_->Get(".*", handler);
  server_->Post(".*", handler);
  server_->Put(".*", handler);
  server_->Patch(".*", handler);
  server_->Delete(".*", handler);
  server_->Options(".*", handler);
  // Binding on the calling thread lets a failure be thrown to the test and sets port_ before the
  // constructors build the origin.
  port_ = server_->bind_to_any_port(bindAddress);
  if (port_ <= 0) throw std::runtime_error("fake service: cannot bind");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // Once this loop ends a client can connect, and the destructor's stop() finds a running server
  // to stop.
  while (!server_->is_running()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

FakeService::~FakeService() {
  {
    // Set under the lock so that a thread in pause() cannot test the old value and then miss the
    // notification. Pauses are woken before stop() and join(), which would otherwise wait for a
    // handler's whole delay.
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakeService::origin() const { return origin_; }

void FakeService::on(const std::string& method, const std::string& path,
                     Handler h) {
  std::lock_guard<std::mutex> lock(mu_);
  Route r;
  r.handler = std::move(h);
  // Replaces the whole Route, so no stream handler of an earlier registration remains; serve()
  // picks the kind of answer by whether `stream` is set.
  routes_[{method, path}] = std::move(r);
}

void FakeService::onReply(const std::string& method, const std::string& path,
                          Reply reply) {
  // The lambda owns the reply and returns a fresh copy for each request.
  on(method, path,
     [reply = std::move(reply)](const Recorded&) { return reply; });
}

void FakeService::onStream(const std::string& method, const std::string& path,
                           StreamHandler h, int status,
                           std::string contentType) {
  std::lock_guard<std::mutex> lock(mu_);
  Route r;
  r.stream = std::move(h);
  r.streamStatus = status;
  r.streamType = std::move(contentType);
  routes_[{method, path}] = std::move(r);
}

std::vector<Recorded> FakeService::requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

std::vector<Recorded> FakeService::requestsTo(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<Recorded> out;
  for (const auto& r : requests_) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

void FakeService::clearRequests() {
  std::lock_guard<std::mutex> lock(mu_);
  requests_.clear();
}

bool FakeService::waitForRequests(size_t n,
                                  std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  // Counts the requests now held, so clearRequests() starts the count again. The result is the
  // condition itself: true at once if it already holds, false if it still fails at the timeout.
  return cv_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

bool FakeService::pause(std::chrono::milliseconds d) const {
  std::unique_lock<std::mutex> lock(mu_);
  // wait_for returns true when stopping_ ended the wait, hence the negation: true means the full
  // time passed.
  return !cv_.wait_for(lock, d, [&] { return stopping_; });
}

void FakeService::serve(const void* reqp, void* resp) {
  const auto& req = *static_cast<const httplib::Request*>(reqp);
  auto& res = *static_cast<httplib::Response*>(resp);

  Recorded rec;
  rec.method = req.method;
  // Split by hand from the raw target to keep escapes: "/a%2Fb?x=1" gives path "/a%2Fb" and query
  // "x=1". Without a '?', substr takes the whole target.
  const std::string& target = req.target;
  size_t q = target.find('?');
  rec.path = target.substr(0, q);
  if (q != std::string::npos) rec.query = target.substr(q + 1);
  rec.body = req.body;
  rec.at = std::chrono::steady_clock::now();
  rec.clientPort = req.remote_port;
  for (const auto& [name, value] : req.headers) {
    std::string n = lower(name);
    if (isSyntheticHeader(n)) continue;
    rec.headerList.emplace_back(n, value);
    auto [it, fresh] = rec.headers.emplace(n, value);
    if (!fresh) it->second += ", " + value;
  }

  Route route;
  bool found = false;
  {
    // The route is copied out and the lock released before the handler runs, so a handler may
    // register routes itself; mu_ is not recursive. The request is recorded first, so a test can
    // see it while its answer is still under way.
    std::lock_guard<std::mutex> lock(mu_);
    requests_.push_back(rec);
    auto it = routes_.find({rec.method, rec.path});
    if (it != routes_.end()) {
      route = it->second;
      found = true;
    }
  }
  cv_.notify_all();

  if (!found) {
    res.status = 404;
    res.set_content(R"({"error":"not_found","message":"no such route"})",
                    "application/json");
    return;
  }

  if (route.stream) {
    res.status = route.streamStatus;
    auto handler = route.stream;
    // httplib calls this provider after serve() has returned, so the handler and the record are
    // captured by value.
    res.set_chunked_content_provider(
        route.streamType,
        [this, handler, rec](size_t, httplib::DataSink& sink) {
          StreamWriter w;
          // These callbacks refer to `sink`, which lasts only for this call; the writer must not
          // be kept after the handler returns.
          w.sink_ = [&sink](const char* d, size_t n) {
            return sink.is_writable() && sink.write(d, n);
          };
          w.sleeper_ = [this](std::chrono::milliseconds d) { return pause(d); };
          w.writable_ = [&sink] { return sink.is_writable(); };
          handler(rec, w);
          // Returning false closes the connection without the final chunk; done() sends that chunk
          // and ends the answer normally.
          if (w.dropped()) return false;
          sink.done();
          return true;
        });
    return;
  }

  Reply reply = route.handler(rec);
  if (reply.delay.count() > 0) pause(reply.delay);
  res.status = reply.status;
  for (const auto& [name, value] : reply.headers) res.set_header(name, value);
  std::optional<size_t> cut = reply.dropAfterBytes;
  // dropAfterHeaders wins when both cuts are set.
  if (reply.dropAfterHeaders) cut = 0;
  if (!cut) {
    res.set_content(reply.body, reply.contentType);
    return;
  }
  // For a 10-byte body, a cut of 4 announces Content-Length 10 and sends 4 bytes; a cut of 100 is
  // limited to 10.
  size_t keep = std::min(*cut, reply.body.size());
  std::string body = std::move(reply.body);
  // Read before the call below, whose arguments may be evaluated in any order and include the move
  // of `body`.
  size_t full = body.size();
  res.set_content_provider(full, reply.contentType,
                           [body = std::move(body), keep](
                               size_t offset, size_t, httplib::DataSink& sink) {
                             if (offset < keep)
                               sink.write(body.data() + offset, keep - offset);
                             return false;
                           });
}

SilentPort::SilentPort() {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd_ < 0) throw std::runtime_error("silent port: socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free one; getsockname() below reads it back.
  addr.sin_port = 0;
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd_, 64) != 0) {
    ::close(fd_);
    // The destructor does not run after a throwing constructor, so the descriptor is closed first.
    throw std::runtime_error("silent port: bind");
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
}

SilentPort::~SilentPort() {
  if (fd_ >= 0) ::close(fd_);
}

bool SilentPort::hasWaitingConnection() const {
  // With a zero timeout poll() only looks; a listening socket is readable while a connection waits
  // to be accepted.
  pollfd p{fd_, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

std::string SilentPort::origin() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

}  // namespace testing_kavlin
