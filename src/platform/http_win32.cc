// The HTTP transport on WinHTTP in asynchronous mode. The process keeps one
// session per proxy (in practice one), so WinHTTP's pool of idle
// connections, which lives in the session, serves every exchange of a run:
// a post, the receipt reads and the reconnections go over the one
// connection the service keeps open. An exchange owns only its connect and
// request handles. The caller's thread starts each step and waits for
// whichever comes first: the step's end, the context's cancellation
// (signalled by its waker) or its deadline; on the latter two it closes the
// request handle itself, so no call is ever left blocked in the system.
// The proxy comes from proxy_win32.cc, as a list of routes tried in order.
//
// What WinHTTP documents and this file relies on:
// - one operation at a time on a request handle: a step is over when its
//   call has returned and its completion has arrived, and only then may
//   the next call (a read, an option, the timeouts) begin;
// - a request body given to WinHttpSendRequest must stay valid until the
//   send completes, or, when the request is cancelled by closing its
//   handle, until the handle's closing notice: the exchange's copy lives
//   with the callback's share of the state;
// - no function may be called on a handle once it is closed: body steps on
//   pool threads take their turn under the state's lock, and a close that
//   finds one inside a call is finished by that step's thread;
// - WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT (90 s by default) bounds the
//   wait for the answer's headers apart from WinHttpSetTimeouts: both are
//   set to the time that is left;
// - credentials for a proxy are given with WinHttpSetCredentials for the
//   proxy target, never as a header (which would travel in the tunnel);
// - an answer abandoned before its end is drained in the background to
//   keep its connection (up to WINHTTP_OPTION_MAX_RESPONSE_DRAIN_SIZE), so
//   a stream, which is rarely read to its end, is sent with keep-alive off
//   (WINHTTP_DISABLE_KEEP_ALIVE) and its connection always closes with it.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/proxy.h"
#include "core/request_url.h"
#include "core/text.h"
#include "platform/http.h"
#include "platform/proxy_win32.h"
#include "platform/winhttp_calls.h"

namespace platform {

namespace {

// TCP keep-alive for a session's connections (WinHttpSetOption with a
// tcp_keepalive record, Windows 10 2004 and later; older systems refuse it
// and keep the system's own setting). Not in every SDK's headers.
#ifndef WINHTTP_OPTION_TCP_KEEPALIVE
constexpr DWORD WINHTTP_OPTION_TCP_KEEPALIVE = 152;
#endif
struct KeepAliveSetting {
  ULONG onoff;
  ULONG keepalivetime;      // ms of idleness before the first probe
  ULONG keepaliveinterval;  // ms between probes
};

using kavlin::Clock;
using win32::narrow;
using win32::widen;

using win32::Lock;
using winhttp::calls;
using winhttp::hooks;

// The process's sessions, one per proxy ("" for none), opened on first use
// and kept until the process ends: a session's pool of idle connections and
// its TLS sessions are what let later exchanges skip the handshakes. The
// proxy is a session setting rather than a per-request option because not
// every WinHTTP honours the option on a request handle. Nullptr when
// WinHTTP refuses to open one.
HINTERNET sessionFor(const std::wstring& proxy) {
  static Lock lock;
  static std::vector<std::pair<std::wstring, HINTERNET>>* sessions =
      new std::vector<std::pair<std::wstring, HINTERNET>>();
  std::lock_guard<Lock> g(lock);
  for (const auto& [name, h] : *sessions) {
    if (name == proxy) return h;
  }
  HINTERNET session =
      calls().open(nullptr,
                   proxy.empty() ? WINHTTP_ACCESS_TYPE_NO_PROXY
                                 : WINHTTP_ACCESS_TYPE_NAMED_PROXY,
                   proxy.empty() ? WINHTTP_NO_PROXY_NAME : proxy.c_str(),
                   WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
  if (!session) return nullptr;
  KeepAliveSetting keepAlive{1, 30'000, 10'000};
  calls().setOption(session, WINHTTP_OPTION_TCP_KEEPALIVE, &keepAlive,
                    sizeof keepAlive);
  DWORD protocols =
      WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
  if (!calls().setOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                         sizeof protocols)) {
    // Systems without TLS 1.3 refuse the flag.
    protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
    calls().setOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                      sizeof protocols);
  }
  sessions->emplace_back(proxy, session);
  return session;
}

// What the status callback reports to the waiting thread, and who may still
// use the exchange's handles. Shared by the exchange, the request handle's
// callback context and any body step still on a pool thread: WinHTTP may
// call back until the handle's closing notice, which can come long after a
// cancelled exchange is gone, so the last of them to let go frees it.
struct AsyncState {
  HANDLE done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  DWORD status = 0;  // the completion that set `done`
  DWORD error = 0;   // with WINHTTP_CALLBACK_STATUS_REQUEST_ERROR
  DWORD count = 0;   // bytes available or read
  // Reads land here, not in the caller's buffer, which may be gone by the
  // time an abandoned read completes.
  std::vector<char> buf = std::vector<char>(64 * 1024);
  // The request body as WinHttpSendRequest reads it. The caller's copy may
  // be freed as soon as a cancelled exchange returns; this one lives until
  // the handle's closing notice.
  std::string body;

  ~AsyncState() {
    if (!body.empty() && hooks().bodyReleased)
      hooks().bodyReleased(body.data());
    if (done) CloseHandle(done);
  }
  // A step is over when each of its parts has reported: the completion,
  // and for a body step on a pool thread also the return of its call. The
  // completion may come first (even inside the call), and WinHTTP allows
  // no other operation on the handle until both ("Concurrency in
  // WinHTTP"), so the caller's next call waits for the step's return.
  void expect(int parts) {
    std::lock_guard<Lock> g(lock_);
    parts_ = parts;
  }
  void complete(DWORD st, DWORD n, DWORD err) {
    status = st;
    count = n;
    error = err;
    partDone();
  }
  void callReturned() { partDone(); }
  // Set once a connection to the server or proxy is made for the request.
  std::atomic<bool> connected{false};
  DWORD_PTR context = 0;  // the callback context given to WinHTTP

  // The exchange's handles (the session is the process's), closed together
  // and only once. A body step enters a call only while they are open; a
  // close that finds one inside a call leaves the closing to it, so the
  // caller never waits and no call ever meets a closed handle.
  HINTERNET connect = nullptr;
  HINTERNET request = nullptr;

  // Returns the request handle with the call counted, or nullptr once the
  // handles are closed or closing.
  HINTERNET enterCall() {
    std::lock_guard<Lock> g(lock_);
    if (closed_ || closeWanted_ || !request) return nullptr;
    ++calls_;
    return request;
  }
  void leaveCall() {
    bool closeNow = false;
    {
      std::lock_guard<Lock> g(lock_);
      closeNow = --calls_ == 0 && closeWanted_ && !closed_;
      if (closeNow) closed_ = true;
    }
    if (closeNow) closeHandles();
  }
  void close() {
    {
      std::lock_guard<Lock> g(lock_);
      if (closed_) return;
      if (calls_ > 0) {
        closeWanted_ = true;
        return;
      }
      closed_ = true;
    }
    closeHandles();
  }
  bool closing() {
    std::lock_guard<Lock> g(lock_);
    return closed_ || closeWanted_;
  }

 private:
  void closeHandles() {
    // The request first: its closing cancels what is pending on it.
    for (HINTERNET* h : {&request, &connect}) {
      if (*h) calls().closeHandle(*h);
      *h = nullptr;
    }
  }

  void partDone() {
    bool over = false;
    {
      std::lock_guard<Lock> g(lock_);
      over = --parts_ == 0;
    }
    if (over) SetEvent(done);
  }

  Lock lock_;
  int parts_ = 0;
  int calls_ = 0;
  bool closeWanted_ = false;
  bool closed_ = false;
};

// The request handle's callback context: the callback's own share of the
// state, released with the handle's closing notice, the last call WinHTTP
// makes for it.
using CallbackContext = std::shared_ptr<AsyncState>;

void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info,
                       DWORD length) {
  auto* held = reinterpret_cast<CallbackContext*>(context);
  if (held == nullptr) return;
  AsyncState* s = held->get();
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      s->complete(status, 0, 0);
      break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
      s->complete(status, info ? *static_cast<DWORD*>(info) : 0, 0);
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      s->complete(status, length, 0);
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
      auto* r = static_cast<WINHTTP_ASYNC_RESULT*>(info);
      s->complete(status, 0, r ? r->dwError : ERROR_WINHTTP_INTERNAL_ERROR);
      break;
    }
    case WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER:
      s->connected = true;
      break;
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
      delete held;
      break;
    default:
      break;
  }
}

// One body step (asking what is there, or reading it) started on a pool
// thread rather than the caller's: a WinHTTP that completes a step in the
// calling thread may block there (one implementation reads the next chunk's
// size line before it returns), and the caller must stay free to wait for
// its context. The step's outcome reaches the state like any completion.
struct BodyStep {
  std::shared_ptr<AsyncState> state;
  DWORD want;  // 0: ask how much is there
};

DWORD WINAPI runBodyStep(void* arg) {
  std::unique_ptr<BodyStep> step(static_cast<BodyStep*>(arg));
  if (auto hook = hooks().beforeBodyStep) hook();
  AsyncState& s = *step->state;
  HINTERNET request = s.enterCall();
  if (!request) {
    s.complete(WINHTTP_CALLBACK_STATUS_REQUEST_ERROR, 0,
               ERROR_WINHTTP_OPERATION_CANCELLED);
    s.callReturned();
    return 0;
  }
  BOOL ok = step->want == 0
                ? calls().queryDataAvailable(request, nullptr)
                : calls().readData(request, s.buf.data(), step->want, nullptr);
  DWORD error = ok ? 0 : GetLastError();
  s.leaveCall();
  // A call that fails has no completion to come.
  if (!ok) s.complete(WINHTTP_CALLBACK_STATUS_REQUEST_ERROR, 0, error);
  s.callReturned();
  return 0;
}

// Set by the cancellation waker, which may run on any thread, also while
// the exchange is being torn down.
struct CancelSignal {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ~CancelSignal() {
    if (event) CloseHandle(event);
  }
};

// The time left before the context's deadline, in milliseconds for
// WinHTTP's own limits; INT_MAX without a deadline; nullopt once it passed.
std::optional<int> millisecondsLeft(const kavlin::Context& ctx) {
  auto d = ctx.deadline();
  if (!d) return INT_MAX;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*d - Clock::now());
  if (left.count() <= 0) return std::nullopt;
  return static_cast<int>(std::min<long long>(left.count(), INT_MAX));
}

class WinHttpExchange final : public HttpResponse {
 public:
  WinHttpExchange(kavlin::ContextPtr ctx, std::chrono::milliseconds silence)
      : ctx_(std::move(ctx)), silence_(silence) {}

  ~WinHttpExchange() override {
    guard_.reset();
    if (state_) state_->close();
  }

  std::optional<HttpError> send(const HttpRequest& req);

  long status() const override { return status_; }

  std::optional<std::string> header(const std::string& name) const override {
    std::string want = kavlin::lowerASCII(name);
    for (const auto& [n, v] : headers_) {
      if (kavlin::lowerASCII(n) == want) return v;
    }
    return std::nullopt;
  }

  kavlin::Result<size_t> read(char* buf, size_t n) override;

 private:
  // Waits for the completion of the operation just started, the context's
  // cancellation or its deadline. On the latter two the handles are
  // closed (or left to a body step to close). Returns 0 on success, else
  // the error code.
  DWORD await();
  bool setTimeouts(HINTERNET h);
  kavlin::Error failure(DWORD code) const;
  // Starts a body step off the caller's thread and awaits it.
  DWORD bodyStep(DWORD want);
  void readHeaders(HINTERNET h);
  // One try of the request over one route. `mayTryNext_` tells whether a
  // failure happened before anything reached the route's far end.
  std::optional<HttpError> attempt(const HttpRequest& req,
                                   const kavlin::RequestURL& parts,
                                   const kavlin::ProxyRoute& route,
                                   bool fromSystem);
  // Sends the request (again, after a proxy's sign-in) and waits for the
  // answer's headers; 0 or the error code.
  DWORD sendAndReceive();

  kavlin::ContextPtr ctx_;
  // No step may wait longer than this for a byte (zero: no such limit).
  std::chrono::milliseconds silence_;
  std::shared_ptr<AsyncState> state_;
  std::shared_ptr<CancelSignal> cancel_;
  std::unique_ptr<kavlin::WakerGuard> guard_;
  long status_ = 0;
  std::vector<std::pair<std::string, std::string>> headers_;
  bool eof_ = false;
  bool mayTryNext_ = false;
  // Set for the route being tried: the connect limit of a route that is
  // not the last, so that one that never answers leaves time for the next.
  bool boundConnect_ = false;
};

DWORD WinHttpExchange::await() {
  HANDLE events[] = {state_->done, cancel_->event};
  // Each step ends with the first byte that arrives, so a step that takes
  // longer than the silence limit heard nothing for that long.
  std::optional<Clock::time_point> quietUntil;
  if (silence_.count() > 0) quietUntil = Clock::now() + silence_;
  while (true) {
    DWORD ms = INFINITE;
    std::optional<Clock::time_point> d = ctx_->deadline();
    if (quietUntil && (!d || *quietUntil < *d)) d = quietUntil;
    if (d) {
      auto left =
          std::chrono::ceil<std::chrono::milliseconds>(*d - Clock::now());
      ms = static_cast<DWORD>(
          std::clamp<long long>(left.count(), 0, INFINITE - 1));
    }
    DWORD r = WaitForMultipleObjects(2, events, FALSE, ms);
    if (r == WAIT_OBJECT_0) {
      if (state_->status == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR) {
        return state_->error ? state_->error : ERROR_WINHTTP_INTERNAL_ERROR;
      }
      return 0;
    }
    // A timed wait may end up to a clock tick early; only a deadline that
    // has really passed ends the step.
    if (r != WAIT_TIMEOUT || ctx_->done()) break;
    if (quietUntil && Clock::now() >= *quietUntil) break;
  }
  state_->close();
  return ERROR_WINHTTP_OPERATION_CANCELLED;
}

bool WinHttpExchange::setTimeouts(HINTERNET h) {
  auto ms = millisecondsLeft(*ctx_);
  if (!ms) return false;
  // WinHTTP's own connect limit (60 s) for a route with another after it.
  int connectMs = boundConnect_ ? std::min(*ms, 60'000) : *ms;
  if (!calls().setTimeouts(h, *ms, connectMs, *ms, *ms)) return false;
  // Only a WinHTTP older than the option refuses it, and there the limits
  // just set bound the wait as well.
  DWORD wait = static_cast<DWORD>(*ms);
  calls().setOption(h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &wait,
                    sizeof wait);
  return true;
}

DWORD WinHttpExchange::bodyStep(DWORD want) {
  state_->expect(2);
  auto* step = new BodyStep{state_, want};
  if (!QueueUserWorkItem(runBodyStep, step, WT_EXECUTEDEFAULT)) {
    DWORD e = GetLastError();
    delete step;
    return e;
  }
  return await();
}

kavlin::Error WinHttpExchange::failure(DWORD code) const {
  if (ctx_->done()) return ctx_->err();
  return kavlin::Error("connection failed: " + win32::systemMessage(code));
}

std::optional<HttpError> WinHttpExchange::send(const HttpRequest& req) {
  auto invalid = [](const char* why) {
    return HttpError{HttpFailure::kInvalidRequest, why};
  };
  auto transport = [](const std::string& why) {
    return HttpError{HttpFailure::kTransport, why};
  };
  if (ctx_->done()) return transport("ended");

  // The URL is taken apart by the program's own rules, never by
  // WinHttpCrackUrl, whose reading of an IPv6 literal differs between
  // systems.
  auto parts = kavlin::splitRequestURL(req.url);
  if (!parts) return invalid("unparsable URL");
  for (const auto& [name, value] : req.headers) {
    if (name.empty() || name.find_first_of(":\r\n") != std::string::npos ||
        value.find_first_of("\r\n") != std::string::npos) {
      return invalid("invalid header");
    }
  }
  if (req.body && req.body->size() > 0xffffffffu) return invalid("body size");

  cancel_ = std::make_shared<CancelSignal>();
  if (!cancel_->event) return transport("events");
  guard_ = std::make_unique<kavlin::WakerGuard>(
      ctx_, [c = cancel_] { SetEvent(c->event); });

  // A stream call waits for the script no longer than for a byte.
  std::optional<Clock::time_point> until = ctx_->deadline();
  if (silence_.count() > 0) {
    auto quiet = Clock::now() + silence_;
    if (!until || quiet < *until) until = quiet;
  }
  auto chosen = chooseRoutes(*parts, cancel_->event, until);
  if (auto* e = std::get_if<HttpError>(&chosen)) return *e;
  const ProxyRoutes& routes = std::get<ProxyRoutes>(chosen);
  for (size_t i = 0; i < routes.routes.size(); ++i) {
    const kavlin::ProxyRoute& route = routes.routes[i];
    // WinHTTP speaks to plain HTTP proxies only; another kind is refused,
    // never silently bypassed.
    if (!route.direct && route.server.scheme != "http") {
      return HttpError{HttpFailure::kUnsupportedProxy, route.server.scheme};
    }
    bool last = i + 1 == routes.routes.size();
    boundConnect_ = !last;
    mayTryNext_ = false;
    auto failed = attempt(req, *parts, route, routes.fromSystem);
    if (!failed) return std::nullopt;
    if (last || !mayTryNext_ || ctx_->done()) return failed;
    if (state_) state_->close();
    state_.reset();
  }
  return transport("no route");
}

std::optional<HttpError> WinHttpExchange::attempt(
    const HttpRequest& req, const kavlin::RequestURL& parts,
    const kavlin::ProxyRoute& route, bool fromSystem) {
  auto invalid = [](const char* why) {
    return HttpError{HttpFailure::kInvalidRequest, why};
  };
  auto transport = [](const std::string& why) {
    return HttpError{HttpFailure::kTransport, why};
  };
  const kavlin::ProxyServer* viaProxy = route.direct ? nullptr : &route.server;
  std::wstring host = widen(parts.host);
  std::wstring target = widen(parts.target);

  state_ = std::make_shared<AsyncState>();
  if (!state_->done) return transport("events");

  // The route's proxy, or none (never a discovered one), picks the session.
  HINTERNET session =
      sessionFor(viaProxy ? widen(viaProxy->hostPort()) : std::wstring());
  if (!session) return transport("session");
  HINTERNET connect = state_->connect =
      calls().connect(session, host.c_str(), parts.port, 0);
  if (!connect) return transport("connect");

  std::wstring method = widen(req.method);
  // The caller's URL is already escaped; WinHTTP must not escape it again.
  DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE |
                WINHTTP_FLAG_ESCAPE_DISABLE_QUERY |
                (parts.https ? WINHTTP_FLAG_SECURE : 0);
  HINTERNET request = calls().openRequest(
      connect, method.c_str(), target.c_str(), nullptr, WINHTTP_NO_REFERER,
      WINHTTP_DEFAULT_ACCEPT_TYPES, flags);
  if (!request) return invalid("request");
  auto held = std::make_unique<CallbackContext>(state_);
  DWORD_PTR context = reinterpret_cast<DWORD_PTR>(held.get());
  if (calls().setStatusCallback(request, onStatus,
                                WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS |
                                    WINHTTP_CALLBACK_FLAG_HANDLES |
                                    WINHTTP_CALLBACK_FLAG_CONNECT_TO_SERVER,
                                0) == WINHTTP_INVALID_STATUS_CALLBACK ||
      !calls().setOption(request, WINHTTP_OPTION_CONTEXT_VALUE, &context,
                         sizeof context)) {
    // Without the context no callback will release it; it is freed here.
    calls().closeHandle(request);
    return transport("callback");
  }
  // From here the closing notice releases it.
  held.release();
  state_->request = request;
  state_->context = context;

  // A stream is never handed back to the pool: one left early would
  // otherwise be drained in the background (up to
  // WINHTTP_OPTION_MAX_RESPONSE_DRAIN_SIZE, 1 MB by default) to keep its
  // connection, still reading from the service after the program is done
  // with it.
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  DWORD features = WINHTTP_DISABLE_COOKIES |
                   (silence_.count() > 0 ? WINHTTP_DISABLE_KEEP_ALIVE : 0);
  if (!calls().setOption(request, WINHTTP_OPTION_REDIRECT_POLICY, &never,
                         sizeof never) ||
      !calls().setOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &features,
                         sizeof features)) {
    return transport("options");
  }
  // The user's Windows sign-in goes nowhere unasked: only to a system
  // proxy that asked for it (below). A WinHTTP older than the option never
  // sends it on its own either.
  DWORD high = WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH;
  calls().setOption(request, WINHTTP_OPTION_AUTOLOGON_POLICY, &high,
                    sizeof high);
  if (viaProxy && viaProxy->hasCredentials) {
    std::wstring user = widen(viaProxy->user);
    std::wstring password = widen(viaProxy->password);
    BOOL set = calls().setCredentials(request, WINHTTP_AUTH_TARGET_PROXY,
                                      WINHTTP_AUTH_SCHEME_BASIC, user.c_str(),
                                      password.c_str(), nullptr);
    SecureZeroMemory(password.data(), password.size() * sizeof(wchar_t));
    if (!set) return transport("proxy credentials");
  }
  for (const auto& [name, value] : req.headers) {
    std::wstring line = widen(name + ": " + value);
    if (!calls().addRequestHeaders(
            request, line.c_str(), static_cast<DWORD>(line.size()),
            WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
      return invalid("invalid header");
    }
  }

  if (req.body) state_->body = *req.body;
  bool signedIn = false;
  while (true) {
    if (DWORD e = sendAndReceive()) {
      // Nothing reached the route's far end: the next route may be tried.
      mayTryNext_ = e == ERROR_WINHTTP_CANNOT_CONNECT ||
                    e == ERROR_WINHTTP_NAME_NOT_RESOLVED ||
                    (e == ERROR_WINHTTP_TIMEOUT && !state_->connected);
      return transport(win32::systemMessage(e));
    }
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!calls().queryHeaders(
            request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
            WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
            WINHTTP_NO_HEADER_INDEX)) {
      return transport("status");
    }
    if (!viaProxy || status != HTTP_STATUS_PROXY_AUTH_REQ) {
      status_ = static_cast<long>(status);
      break;
    }
    // A proxy that refuses the credentials (or wanted some) answers the
    // tunnel request itself: the service was never reached. A proxy from
    // the system's settings that offers Negotiate or NTLM is answered
    // once with the user's own sign-in, which WinHTTP sends only where
    // the automatic logon policy allows: here, to that proxy alone. A
    // proxy named by a variable is the user's own choice of server and
    // gets only the credentials written in its value.
    if (!fromSystem || signedIn) return transport("proxy authentication");
    DWORD supported = 0, first = 0, authTarget = 0;
    if (!calls().queryAuthSchemes(request, &supported, &first, &authTarget) ||
        authTarget != WINHTTP_AUTH_TARGET_PROXY) {
      return transport("proxy authentication");
    }
    DWORD scheme = (supported & WINHTTP_AUTH_SCHEME_NEGOTIATE)
                       ? WINHTTP_AUTH_SCHEME_NEGOTIATE
                   : (supported & WINHTTP_AUTH_SCHEME_NTLM)
                       ? WINHTTP_AUTH_SCHEME_NTLM
                       : 0;
    if (scheme == 0) return transport("proxy authentication");
    DWORD low = WINHTTP_AUTOLOGON_SECURITY_LEVEL_LOW;
    if (!calls().setOption(request, WINHTTP_OPTION_AUTOLOGON_POLICY, &low,
                           sizeof low) ||
        !calls().setCredentials(request, WINHTTP_AUTH_TARGET_PROXY, scheme,
                                nullptr, nullptr, nullptr)) {
      return transport("proxy authentication");
    }
    signedIn = true;
  }
  readHeaders(request);
  return std::nullopt;
}

DWORD WinHttpExchange::sendAndReceive() {
  HINTERNET request = state_->request;
  if (!setTimeouts(request)) return ERROR_WINHTTP_OPERATION_CANCELLED;
  DWORD length = static_cast<DWORD>(state_->body.size());
  void* body = length > 0 ? state_->body.data() : WINHTTP_NO_REQUEST_DATA;
  state_->expect(1);
  if (!calls().sendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, body,
                           length, length, state_->context)) {
    return GetLastError();
  }
  if (DWORD e = await()) return e;
  state_->expect(1);
  if (!calls().receiveResponse(request, nullptr)) return GetLastError();
  return await();
}

void WinHttpExchange::readHeaders(HINTERNET h) {
  DWORD size = 0;
  calls().queryHeaders(h, WINHTTP_QUERY_RAW_HEADERS_CRLF,
                       WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                       &size, WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return;
  std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
  if (!calls().queryHeaders(h, WINHTTP_QUERY_RAW_HEADERS_CRLF,
                            WINHTTP_HEADER_NAME_BY_INDEX, raw.data(), &size,
                            WINHTTP_NO_HEADER_INDEX)) {
    return;
  }
  raw.resize(size / sizeof(wchar_t));
  std::string text = narrow(raw);
  size_t i = text.find("\r\n");  // after the status line
  while (i != std::string::npos && i + 2 < text.size()) {
    size_t start = i + 2;
    size_t end = text.find("\r\n", start);
    std::string_view line(
        text.data() + start,
        (end == std::string::npos ? text.size() : end) - start);
    i = end;
    size_t colon = line.find(':');
    if (line.empty() || colon == std::string_view::npos) continue;
    headers_.emplace_back(
        std::string(kavlin::trimHeaderSpace(line.substr(0, colon))),
        std::string(kavlin::trimHeaderSpace(line.substr(colon + 1))));
  }
}

kavlin::Result<size_t> WinHttpExchange::read(char* buf, size_t n) {
  if (n == 0) return size_t{0};
  if (ctx_->done()) return ctx_->err();
  if (eof_) return size_t{0};
  if (state_->closing()) return ctx_->err();
  // Set from the caller's thread between steps, while no step is in a call.
  if (!setTimeouts(state_->request)) return ctx_->err();
  // Asks first how much is there, so a stream's event is handed on as soon
  // as it arrives rather than when a whole buffer is full.
  if (DWORD e = bodyStep(0)) return failure(e);
  DWORD avail = state_->count;
  if (avail == 0) {
    eof_ = true;
    return size_t{0};
  }
  DWORD want = static_cast<DWORD>(
      std::min<size_t>({n, static_cast<size_t>(avail), state_->buf.size()}));
  if (DWORD e = bodyStep(want)) return failure(e);
  DWORD got = std::min(state_->count, want);
  if (got == 0) {
    eof_ = true;
    return size_t{0};
  }
  std::memcpy(buf, state_->buf.data(), got);
  return static_cast<size_t>(got);
}

}  // namespace

std::variant<std::unique_ptr<HttpResponse>, HttpError> httpSend(
    const kavlin::ContextPtr& ctx, const HttpRequest& request) {
  auto ex = std::make_unique<WinHttpExchange>(ctx, request.silenceLimit);
  if (auto err = ex->send(request)) return *err;
  return std::unique_ptr<HttpResponse>(std::move(ex));
}

}  // namespace platform
