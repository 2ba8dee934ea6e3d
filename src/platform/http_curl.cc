// The HTTP transport on libcurl's multi interface. Each exchange owns one
// easy handle inside its own multi handle, so the calling thread drives the
// transfer itself and a context's cancellation can break any wait through
// curl_multi_wakeup.
#include <curl/curl.h>
#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "core/proxy.h"
#include "core/request_url.h"
#include "core/text.h"
#include "platform/http.h"
#include "platform/platform.h"

namespace platform {

namespace {

using kavlin::Clock;

// Loaded on first use, never at start-up: most runs of the program make no
// exchange at all and the TLS library's set-up is not free.
bool globalInit() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == 0; });
  return ok;
}

// One cache of open connections, TLS sessions and resolved names for the
// whole process: the exchanges of one run (a Run Now post, its stream, the
// receipt reads, the reconnections) go over a connection the service keeps
// open instead of paying a TCP and TLS handshake each. Each exchange still
// has its own multi handle, so its thread drives it and its context can
// wake it. The cache is never freed; the process ends with it.
struct SharedCache {
  CURLSH* share = nullptr;
  std::mutex locks[CURL_LOCK_DATA_LAST];

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<SharedCache*>(self)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<SharedCache*>(self)->locks[data].unlock();
  }
};

CURLSH* sharedCache() {
  static SharedCache* cache = [] {
    auto* c = new SharedCache;
    c->share = curl_share_init();
    if (!c->share) return c;
    curl_share_setopt(c->share, CURLSHOPT_LOCKFUNC, &SharedCache::lock);
    curl_share_setopt(c->share, CURLSHOPT_UNLOCKFUNC, &SharedCache::unlock);
    curl_share_setopt(c->share, CURLSHOPT_USERDATA, c);
    curl_share_setopt(c->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(c->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(c->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    return c;
  }();
  return cache->share;
}

// Whether libcurl trusts, beside the system's bundle, a directory of the
// same certificates that the system keeps hashed (a link named for each
// certificate's subject hash, such as 3513523f.0). There OpenSSL reads only
// the certificates a handshake needs, found by those names, rather than
// parsing the whole bundle at every start. A store that is only a bundle
// file, as slim systems ship, keeps being read whole.
bool systemCertDirectory() {
#if LIBCURL_VERSION_NUM >= 0x075400
  static const bool hashed = [] {
    CURL* e = curl_easy_init();
    if (!e) return false;
    char* path = nullptr;
    std::string dir;
    if (curl_easy_getinfo(e, CURLINFO_CAPATH, &path) == CURLE_OK && path) {
      dir = path;
    }
    curl_easy_cleanup(e);
    DIR* d = dir.empty() ? nullptr : opendir(dir.c_str());
    if (!d) return false;
    bool found = false;
    while (const dirent* entry = readdir(d)) {
      const std::string_view name = entry->d_name;
      if (name.size() == 10 && name.substr(8) == ".0" &&
          name.find_first_not_of("0123456789abcdef") == 8) {
        found = true;
        break;
      }
    }
    closedir(d);
    return found;
  }();
  return hashed;
#else
  return false;
#endif
}

// Shared with the cancellation waker, which may still be running on another
// thread while the exchange is being torn down.
struct WakeTarget {
  std::mutex mu;
  CURLM* multi = nullptr;
  void wake() {
    std::lock_guard<std::mutex> lock(mu);
    if (multi) curl_multi_wakeup(multi);
  }
  void detach() {
    std::lock_guard<std::mutex> lock(mu);
    multi = nullptr;
  }
};

// Pending body bytes above this pause the transfer until the reader catches
// up, so a slow reader never makes the transport hold a whole answer.
constexpr size_t kPendingLimit = 256 * 1024;

class CurlExchange final : public HttpResponse {
 public:
  CurlExchange(kavlin::ContextPtr ctx, const HttpRequest& req)
      : ctx_(std::move(ctx)), body_(req.body), silence_(req.silenceLimit) {}

  ~CurlExchange() override {
    guard_.reset();
    if (wake_) wake_->detach();
    if (multi_ && easy_) curl_multi_remove_handle(multi_, easy_);
    if (easy_) curl_easy_cleanup(easy_);
    if (multi_) curl_multi_cleanup(multi_);
    if (headers_) curl_slist_free_all(headers_);
  }

  // Builds the transfer; a failure here means the request itself is bad.
  std::optional<HttpError> setUp(const HttpRequest& req);
  // Runs the transfer until the final status and headers have arrived.
  std::optional<HttpError> awaitHeaders();

  long status() const override { return status_; }

  std::optional<std::string> header(const std::string& name) const override {
    for (const auto& [n, v] : headerList_) {
      if (kavlin::equalFoldASCII(n, name)) return v;
    }
    return std::nullopt;
  }

  kavlin::Result<size_t> read(char* buf, size_t n) override;
  // Hands each piece libcurl delivers to `take` as it comes, from libcurl's
  // own buffer, instead of copying it into the caller's.
  kavlin::Result<size_t> readEach(const Take& take, char*, size_t) override;

 private:
  // The part of read() and readEach() that runs the transfer until bytes
  // came (`got` says whether they did) or it ended: 0, or an error.
  kavlin::Result<size_t> transfer(const std::function<bool()>& got);
  static size_t onHeader(char* p, size_t size, size_t n, void* self) {
    static_cast<CurlExchange*>(self)->headerLine(std::string_view(p, n));
    return size * n;
  }
  static size_t onWrite(char* p, size_t size, size_t n, void* self) {
    return static_cast<CurlExchange*>(self)->bodyBytes(p, size * n);
  }

  void headerLine(std::string_view line);
  size_t bodyBytes(const char* p, size_t n);
  // One round of transfer work; records the end of the transfer.
  void perform();
  // Waits for socket activity, a wake-up, the deadline or the silence
  // limit, at most 1 s.
  void poll();
  // The silence limit has passed since the last byte or the wait's start.
  bool silent() const {
    return silence_.count() > 0 && Clock::now() - heard_ >= silence_;
  }
  kavlin::Error endedError() const;
  // A connection that went silent is likely dead: it is closed with this
  // exchange instead of going back to the cache for the next one.
  void forgetConnection() { curl_easy_setopt(easy_, CURLOPT_FORBID_REUSE, 1L); }

  kavlin::ContextPtr ctx_;
  std::optional<std::string> body_;
  std::chrono::milliseconds silence_;
  Clock::time_point heard_;
  CURLM* multi_ = nullptr;
  CURL* easy_ = nullptr;
  curl_slist* headers_ = nullptr;
  std::string proxyURL_;
  std::shared_ptr<WakeTarget> wake_;
  std::unique_ptr<kavlin::WakerGuard> guard_;

  long status_ = 0;
  long lineStatus_ = 0;
  bool headersDone_ = false;
  std::vector<std::pair<std::string, std::string>> headerList_;

  bool finished_ = false;
  bool silent_ = false;
  CURLcode result_ = CURLE_OK;
  bool paused_ = false;

  // Where the current read() wants its bytes, and what overflowed it.
  char* target_ = nullptr;
  size_t targetCap_ = 0;
  size_t targetUsed_ = 0;
  std::string pending_;
  size_t pendingPos_ = 0;
  // While readEach() runs: where the bytes go, how many went, and whether
  // `take` is done with the body.
  const Take* take_ = nullptr;
  size_t taken_ = 0;
  bool takeDone_ = false;
};

std::optional<HttpError> CurlExchange::setUp(const HttpRequest& req) {
  if (!globalInit()) return HttpError{HttpFailure::kTransport, "curl init"};

  // The URL is read by the same rules as on Windows, so that both programs
  // refuse the same requests (a host that is not ASCII among them).
  auto parts = kavlin::splitRequestURL(req.url);
  if (!parts) return HttpError{HttpFailure::kInvalidRequest, "unparsable URL"};

  multi_ = curl_multi_init();
  easy_ = curl_easy_init();
  if (!multi_ || !easy_) return HttpError{HttpFailure::kTransport, "no memory"};

  CURL* e = easy_;
  if (CURLSH* shared = sharedCache())
    curl_easy_setopt(e, CURLOPT_SHARE, shared);
  curl_easy_setopt(e, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
#if LIBCURL_VERSION_NUM >= 0x075700
  // Without this, tearing down a cancelled exchange waits for a pending name
  // lookup to finish, which can take as long as the resolver's own timeout.
  curl_easy_setopt(e, CURLOPT_QUICK_EXIT, 1L);
#endif
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // A stream (the calls that bound silence) that has fallen behind is caught
  // up in large receives, each handed to the reader in place (readEach), so
  // that buffer is the only copy of the bytes the reader holds; an answer
  // read whole is copied out, and takes smaller ones. On a fast stream,
  // receives of 768 KiB cost a follow about 3% less processor time than
  // 512 KiB (fewer wake-ups and acknowledgements); the follow's smaller
  // printer room and seen-event set pay for the memory.
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE,
                   req.silenceLimit.count() > 0 ? 768L * 1024 : 128L * 1024);
  // A connection whose far end vanished (a reboot, a NAT that forgot it)
  // is found out by the system instead of waited on.
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, 30L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, 10L);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &CurlExchange::onHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &CurlExchange::onWrite);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, this);

  // libcurl is told the program's own choice of proxy and nothing else, so
  // it never reads the variables by its own rules.
  auto choice = kavlin::chooseProxy(kavlin::readProxyVariables(envOrEmpty),
                                    {parts->https, parts->host, parts->port});
  if (!choice) return HttpError{HttpFailure::kTransport, "invalid proxy"};
  curl_easy_setopt(e, CURLOPT_NOPROXY, "");
  if (choice->kind == kavlin::ProxyChoice::Kind::kProxy) {
    const kavlin::ProxyServer& p = choice->server;
    proxyURL_ = p.scheme + "://" + p.hostPort();
    curl_easy_setopt(e, CURLOPT_PROXY, proxyURL_.c_str());
    if (p.hasCredentials) {
      curl_easy_setopt(e, CURLOPT_PROXYUSERNAME, p.user.c_str());
      curl_easy_setopt(e, CURLOPT_PROXYPASSWORD, p.password.c_str());
      curl_easy_setopt(e, CURLOPT_PROXYAUTH, CURLAUTH_BASIC);
    }
  } else {
    curl_easy_setopt(e, CURLOPT_PROXY, "");
  }
  // Only an exchange with TLS in it looks at the store.
  const bool tlsProxy = choice->kind == kavlin::ProxyChoice::Kind::kProxy &&
                        choice->server.scheme == "https";
  if ((parts->https || tlsProxy) && systemCertDirectory()) {
    // The bundle left out, the directory (libcurl's default) stays.
    curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(e, CURLOPT_PROXY_CAINFO, nullptr);
  }

  if (req.method == "GET" && !req.body) {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else {
    if (req.body) {
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, body_->data());
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(body_->size()));
    } else if (req.method == "POST") {
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
    }
    if (req.method != "POST") {
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    }
  }

  bool hasContentType = false;
  for (const auto& [name, value] : req.headers) {
    if (kavlin::equalFoldASCII(name, "content-type")) hasContentType = true;
    std::string line = name + ": " + value;
    headers_ = curl_slist_append(headers_, line.c_str());
  }
  // libcurl adds headers of its own to a request with a body; the service
  // gets only those the caller chose.
  if (!hasContentType) headers_ = curl_slist_append(headers_, "Content-Type:");
  headers_ = curl_slist_append(headers_, "Expect:");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers_);

  if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) {
    return HttpError{HttpFailure::kTransport, "multi add"};
  }
  wake_ = std::make_shared<WakeTarget>();
  wake_->multi = multi_;
  guard_ =
      std::make_unique<kavlin::WakerGuard>(ctx_, [w = wake_] { w->wake(); });
  return std::nullopt;
}

void CurlExchange::headerLine(std::string_view line) {
  if (silence_.count() > 0) heard_ = Clock::now();
  if (line.substr(0, 5) == "HTTP/") {
    headerList_.clear();
    lineStatus_ = 0;
    size_t sp = line.find(' ');
    if (sp != std::string_view::npos) {
      for (size_t i = sp + 1;
           i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        lineStatus_ = lineStatus_ * 10 + (line[i] - '0');
      }
    }
    return;
  }
  if (headersDone_) return;  // trailers
  std::string_view t = kavlin::trimHeaderSpace(line);
  if (t.empty()) {
    // 1xx answers are followed by the real one.
    if (lineStatus_ >= 200) headersDone_ = true;
    return;
  }
  size_t colon = t.find(':');
  if (colon == std::string_view::npos) return;
  headerList_.emplace_back(
      std::string(t.substr(0, colon)),
      std::string(kavlin::trimHeaderSpace(t.substr(colon + 1))));
}

size_t CurlExchange::bodyBytes(const char* p, size_t n) {
  headersDone_ = true;
  if (silence_.count() > 0) heard_ = Clock::now();
  if (take_) {
    if (!takeDone_) takeDone_ = !(*take_)(std::string_view(p, n));
    taken_ += n;
    return n;
  }
  size_t room = targetCap_ - targetUsed_;
  if (room == 0 && pending_.size() - pendingPos_ >= kPendingLimit) {
    paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  size_t k = std::min(room, n);
  if (k > 0) {
    std::memcpy(target_ + targetUsed_, p, k);
    targetUsed_ += k;
  }
  if (k < n) {
    if (pendingPos_ == pending_.size()) {
      pending_.clear();
      pendingPos_ = 0;
    }
    pending_.append(p + k, n - k);
  }
  return n;
}

void CurlExchange::perform() {
  int running = 0;
  CURLMcode mc = curl_multi_perform(multi_, &running);
  if (mc != CURLM_OK && mc != CURLM_CALL_MULTI_PERFORM) {
    finished_ = true;
    result_ = CURLE_RECV_ERROR;
    return;
  }
  int left = 0;
  while (CURLMsg* m = curl_multi_info_read(multi_, &left)) {
    if (m->msg == CURLMSG_DONE && m->easy_handle == easy_) {
      finished_ = true;
      result_ = m->data.result;
    }
  }
}

void CurlExchange::poll() {
  auto wait = std::chrono::milliseconds(1000);
  if (auto d = ctx_->deadline()) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*d - Clock::now());
    wait = std::clamp(left, std::chrono::milliseconds(0), wait);
  }
  if (silence_.count() > 0) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(heard_ + silence_ -
                                                             Clock::now());
    wait = std::clamp(left, std::chrono::milliseconds(0), wait);
  }
  curl_multi_poll(multi_, nullptr, 0, static_cast<int>(wait.count()), nullptr);
}

kavlin::Error CurlExchange::endedError() const {
  if (ctx_->done()) return ctx_->err();
  if (silent_) return kavlin::Error("connection silent");
  return kavlin::Error(std::string("connection failed: ") +
                       curl_easy_strerror(result_));
}

std::optional<HttpError> CurlExchange::awaitHeaders() {
  heard_ = Clock::now();
  while (true) {
    if (ctx_->done()) return HttpError{HttpFailure::kTransport, "ended"};
    perform();
    if (headersDone_ || finished_) break;
    if (silent()) {
      forgetConnection();
      return HttpError{HttpFailure::kTransport, "silent"};
    }
    poll();
  }
  // A transfer that ended after the headers still gives its answer; the
  // broken body shows when it is read.
  if (!headersDone_) {
    return HttpError{HttpFailure::kTransport, curl_easy_strerror(result_)};
  }
  status_ = lineStatus_;
  long code = 0;
  if (curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK &&
      code >= 200) {
    status_ = code;
  }
  return std::nullopt;
}

kavlin::Result<size_t> CurlExchange::read(char* buf, size_t n) {
  if (n == 0) return size_t{0};
  // Bytes already buffered are not handed out once the context has ended:
  // a cancelled reader must stop at once, not drain what arrived.
  if (ctx_->done()) return ctx_->err();
  if (pendingPos_ < pending_.size()) {
    size_t k = std::min(n, pending_.size() - pendingPos_);
    std::memcpy(buf, pending_.data() + pendingPos_, k);
    pendingPos_ += k;
    return k;
  }
  target_ = buf;
  targetCap_ = n;
  targetUsed_ = 0;
  kavlin::Result<size_t> ended = transfer([this] { return targetUsed_ > 0; });
  size_t got = targetUsed_;
  target_ = nullptr;
  targetCap_ = targetUsed_ = 0;
  if (got > 0) return got;
  return ended;
}

kavlin::Result<size_t> CurlExchange::readEach(const Take& take, char*, size_t) {
  if (ctx_->done()) return ctx_->err();
  // What an earlier read() left over goes first.
  if (pendingPos_ < pending_.size()) {
    const size_t k = pending_.size() - pendingPos_;
    take(std::string_view(pending_).substr(pendingPos_));
    pending_.clear();
    pendingPos_ = 0;
    return k;
  }
  take_ = &take;
  taken_ = 0;
  takeDone_ = false;
  kavlin::Result<size_t> ended = transfer([this] { return taken_ > 0; });
  take_ = nullptr;
  if (taken_ > 0) return taken_;
  return ended;
}

kavlin::Result<size_t> CurlExchange::transfer(
    const std::function<bool()>& got) {
  if (finished_) {
    if (result_ != CURLE_OK || silent_) return endedError();
    return size_t{0};
  }
  bool ended = false;
  // Silence is counted while the reader waits, not while it works.
  heard_ = Clock::now();
  if (paused_) {
    paused_ = false;
    // May deliver the held bytes at once, straight to the reader.
    curl_easy_pause(easy_, CURLPAUSE_CONT);
  }
  while (!got() && !finished_) {
    if (ctx_->done()) {
      ended = true;
      break;
    }
    perform();
    if (got() || finished_) break;
    if (silent()) {
      // The exchange is over: later reads fail the same way.
      silent_ = finished_ = true;
      forgetConnection();
      break;
    }
    poll();
  }
  if (got()) return size_t{0};  // the caller counts what came
  if (ended) return ctx_->err();
  if (result_ != CURLE_OK || silent_) return endedError();
  return size_t{0};
}

}  // namespace

std::variant<std::unique_ptr<HttpResponse>, HttpError> httpSend(
    const kavlin::ContextPtr& ctx, const HttpRequest& request) {
  auto ex = std::make_unique<CurlExchange>(ctx, request);
  if (auto err = ex->setUp(request)) return *err;
  if (auto err = ex->awaitHeaders()) return *err;
  return std::unique_ptr<HttpResponse>(std::move(ex));
}

}  // namespace platform
