// The HTTP transport on WinHTTP in asynchronous mode. Each exchange has its
// own session. The caller's thread starts each step and waits for whichever
// comes first: the step's completion, the context's cancellation (signalled
// by its waker) or its deadline; on the latter two it closes the request
// handle itself, so no call is ever left blocked in the system.
// clang-format off
// win32_util.h brings in <windows.h>, which these need first.
#include "platform/win32_util.h"
#include <winhttp.h>
// clang-format on

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <variant>

#include "core/loopback.h"
#include "core/request_url.h"
#include "core/text.h"
#include "platform/http.h"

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

bool isDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(),
                                   [](char c) { return c >= '0' && c <= '9'; });
}

// NO_PROXY: comma-separated host names or addresses, each matching itself
// and its subdomains ("example.com" and ".example.com" alike), an optional
// ":port" ignored; "*" matches everything.
bool bypassedByNoProxy(const std::string& host) {
  std::string list = envAny({"NO_PROXY", "no_proxy"});
  std::string h = kavlin::lowerASCII(host);
  size_t i = 0;
  while (i <= list.size()) {
    size_t j = list.find(',', i);
    if (j == std::string::npos) j = list.size();
    std::string entry =
        kavlin::lowerASCII(kavlin::trimHeaderSpace(list.substr(i, j - i)));
    i = j + 1;
    if (entry == "*") return true;
    size_t colon = entry.rfind(':');
    if (colon != std::string::npos && entry.find(':') == colon &&
        isDigits(entry.substr(colon + 1))) {
      entry.resize(colon);
    }
    if (entry.size() >= 2 && entry.front() == '[' && entry.back() == ']') {
      entry = entry.substr(1, entry.size() - 2);
    }
    while (!entry.empty() && entry.front() == '.') entry.erase(0, 1);
    if (entry.empty()) continue;
    if (h == entry) return true;
    if (h.size() > entry.size() &&
        h.compare(h.size() - entry.size(), entry.size(), entry) == 0 &&
        h[h.size() - entry.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

std::string percentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() &&
        std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out.push_back(static_cast<char>(
          std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

struct Proxy {
  std::wstring server;  // "host:port"
  std::wstring user, password;
};

// The proxy from the environment for this request, if any. WinHTTP speaks
// to plain HTTP proxies only, so another scheme is an error, not a silent
// direct connection.
std::optional<std::variant<Proxy, HttpError>> proxyFor(
    bool https, const std::string& host) {
  // Loopback hosts are always reached directly.
  if (kavlin::isLoopbackHost(host)) return std::nullopt;
  std::string raw = https ? envAny({"HTTPS_PROXY", "https_proxy"})
                          : envAny({"HTTP_PROXY", "http_proxy"});
  raw = std::string(kavlin::trimHeaderSpace(raw));
  if (raw.empty() || bypassedByNoProxy(host)) return std::nullopt;
  std::string rest = raw;
  size_t scheme = rest.find("://");
  if (scheme != std::string::npos) {
    if (kavlin::lowerASCII(rest.substr(0, scheme)) != "http") {
      return std::variant<Proxy, HttpError>(
          HttpError{HttpFailure::kTransport, "unsupported proxy scheme"});
    }
    rest = rest.substr(scheme + 3);
  }
  rest = rest.substr(0, rest.find('/'));
  Proxy p;
  size_t at = rest.rfind('@');
  if (at != std::string::npos) {
    std::string info = rest.substr(0, at);
    rest = rest.substr(at + 1);
    size_t colon = info.find(':');
    p.user = widen(percentDecode(info.substr(0, colon)));
    if (colon != std::string::npos) {
      p.password = widen(percentDecode(info.substr(colon + 1)));
    }
  }
  if (rest.empty()) {
    return std::variant<Proxy, HttpError>(
        HttpError{HttpFailure::kTransport, "invalid proxy"});
  }
  // A port after the host (after the closing bracket of an IPv6 address).
  size_t close = rest.rfind(']');
  size_t colon = rest.rfind(':');
  if (colon == std::string::npos ||
      (close != std::string::npos && colon < close)) {
    rest += ":80";
  }
  p.server = widen(rest);
  return std::variant<Proxy, HttpError>(std::move(p));
}

// What the status callback reports to the waiting thread. Shared by the
// exchange and the request handle's callback context: WinHTTP may call back
// until the handle's closing notice, which can come long after a cancelled
// exchange is gone, so the last of the two to let go frees it.
struct AsyncState {
  HANDLE done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  DWORD status = 0;  // the completion that set `done`
  DWORD error = 0;   // with WINHTTP_CALLBACK_STATUS_REQUEST_ERROR
  DWORD count = 0;   // bytes available or read
  // Reads land here, not in the caller's buffer, which may be gone by the
  // time an abandoned read completes.
  std::vector<char> buf = std::vector<char>(64 * 1024);

  ~AsyncState() {
    if (done) CloseHandle(done);
  }
  void complete(DWORD st, DWORD n, DWORD err) {
    status = st;
    count = n;
    error = err;
    SetEvent(done);
  }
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
  HINTERNET request;
  DWORD want;  // 0: ask how much is there
};

DWORD WINAPI runBodyStep(void* arg) {
  std::unique_ptr<BodyStep> step(static_cast<BodyStep*>(arg));
  BOOL ok = step->want == 0
                ? WinHttpQueryDataAvailable(step->request, nullptr)
                : WinHttpReadData(step->request, step->state->buf.data(),
                                  step->want, nullptr);
  if (!ok) {
    step->state->complete(WINHTTP_CALLBACK_STATUS_REQUEST_ERROR, 0,
                          GetLastError());
  }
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

class WinHttpExchange final : public HttpResponse {
 public:
  WinHttpExchange(kavlin::ContextPtr ctx, std::chrono::milliseconds silence)
      : ctx_(std::move(ctx)), silence_(silence) {}

  ~WinHttpExchange() override {
    guard_.reset();
    abandon();
    if (connect_) WinHttpCloseHandle(connect_);
    if (session_) WinHttpCloseHandle(session_);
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
  // cancellation or its deadline. On the latter two the request is
  // abandoned. Returns 0 on success, else the error code.
  DWORD await();
  // Closes the request handle without waiting for WinHTTP to let go of it:
  // the callbacks still to come find the state through their own share.
  void abandon();
  bool setTimeouts(HINTERNET h);
  kavlin::Error failure(DWORD code) const;
  // Starts a body step off the caller's thread and awaits it.
  DWORD bodyStep(DWORD want);
  void readHeaders(HINTERNET h);

  kavlin::ContextPtr ctx_;
  // No step may wait longer than this for a byte (zero: no such limit).
  std::chrono::milliseconds silence_;
  HINTERNET session_ = nullptr;
  HINTERNET connect_ = nullptr;
  HINTERNET request_ = nullptr;
  std::shared_ptr<AsyncState> state_;
  std::shared_ptr<CancelSignal> cancel_;
  std::unique_ptr<kavlin::WakerGuard> guard_;
  long status_ = 0;
  std::vector<std::pair<std::string, std::string>> headers_;
  bool eof_ = false;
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
  abandon();
  return ERROR_WINHTTP_OPERATION_CANCELLED;
}

void WinHttpExchange::abandon() {
  if (!request_) return;
  WinHttpCloseHandle(request_);
  request_ = nullptr;
}

bool WinHttpExchange::setTimeouts(HINTERNET h) {
  int ms = INT_MAX;
  if (auto d = ctx_->deadline()) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*d - Clock::now());
    if (left.count() <= 0) return false;
    ms = static_cast<int>(std::min<long long>(left.count(), INT_MAX));
  }
  return WinHttpSetTimeouts(h, ms, ms, ms, ms) != 0;
}

DWORD WinHttpExchange::bodyStep(DWORD want) {
  auto* step = new BodyStep{state_, request_, want};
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
  bool https = parts->https;
  std::wstring host = widen(parts->host);
  std::wstring target = widen(parts->target);
  for (const auto& [name, value] : req.headers) {
    if (name.empty() || name.find_first_of(":\r\n") != std::string::npos ||
        value.find_first_of("\r\n") != std::string::npos) {
      return invalid("invalid header");
    }
  }
  if (req.body && req.body->size() > 0xffffffffu) return invalid("body size");

  auto proxy = proxyFor(https, parts->host);
  if (proxy) {
    if (auto* e = std::get_if<HttpError>(&*proxy)) return *e;
  }

  state_ = std::make_shared<AsyncState>();
  cancel_ = std::make_shared<CancelSignal>();
  if (!state_->done || !cancel_->event) {
    return transport("events");
  }

  // The session is this exchange's alone, so the proxy is a session
  // setting: named when the environment gives one, none otherwise (never
  // the system's or a discovered one).
  Proxy* viaProxy = proxy ? &std::get<Proxy>(*proxy) : nullptr;
  session_ = WinHttpOpen(
      nullptr,
      viaProxy ? WINHTTP_ACCESS_TYPE_NAMED_PROXY : WINHTTP_ACCESS_TYPE_NO_PROXY,
      viaProxy ? viaProxy->server.c_str() : WINHTTP_NO_PROXY_NAME,
      WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
  if (!session_) return transport("session");
  KeepAliveSetting keepAlive{1, 30'000, 10'000};
  WinHttpSetOption(session_, WINHTTP_OPTION_TCP_KEEPALIVE, &keepAlive,
                   sizeof keepAlive);
  DWORD protocols =
      WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
  if (!WinHttpSetOption(session_, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                        sizeof protocols)) {
    // Systems without TLS 1.3 refuse the flag.
    protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
    WinHttpSetOption(session_, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                     sizeof protocols);
  }
  connect_ = WinHttpConnect(session_, host.c_str(), parts->port, 0);
  if (!connect_) return transport("connect");

  std::wstring method = widen(req.method);
  // The caller's URL is already escaped; WinHTTP must not escape it again.
  DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE |
                WINHTTP_FLAG_ESCAPE_DISABLE_QUERY |
                (https ? WINHTTP_FLAG_SECURE : 0);
  request_ = WinHttpOpenRequest(connect_, method.c_str(), target.c_str(),
                                nullptr, WINHTTP_NO_REFERER,
                                WINHTTP_DEFAULT_ACCEPT_TYPES, flags);
  if (!request_) return invalid("request");
  auto held = std::make_unique<CallbackContext>(state_);
  DWORD_PTR context = reinterpret_cast<DWORD_PTR>(held.get());
  if (WinHttpSetStatusCallback(
          request_, onStatus,
          WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
          0) == WINHTTP_INVALID_STATUS_CALLBACK ||
      !WinHttpSetOption(request_, WINHTTP_OPTION_CONTEXT_VALUE, &context,
                        sizeof context)) {
    // Without the context no callback will release it; it is freed here.
    WinHttpCloseHandle(request_);
    request_ = nullptr;
    return transport("callback");
  }
  // From here the closing notice releases it.
  held.release();

  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  DWORD noCookies = WINHTTP_DISABLE_COOKIES;
  if (!WinHttpSetOption(request_, WINHTTP_OPTION_REDIRECT_POLICY, &never,
                        sizeof never) ||
      !WinHttpSetOption(request_, WINHTTP_OPTION_DISABLE_FEATURE, &noCookies,
                        sizeof noCookies)) {
    return transport("options");
  }
  if (viaProxy && !viaProxy->user.empty()) {
    WinHttpSetOption(request_, WINHTTP_OPTION_PROXY_USERNAME,
                     viaProxy->user.data(),
                     static_cast<DWORD>(viaProxy->user.size()));
    WinHttpSetOption(request_, WINHTTP_OPTION_PROXY_PASSWORD,
                     viaProxy->password.data(),
                     static_cast<DWORD>(viaProxy->password.size()));
  }
  for (const auto& [name, value] : req.headers) {
    std::wstring line = widen(name + ": " + value);
    if (!WinHttpAddRequestHeaders(
            request_, line.c_str(), static_cast<DWORD>(line.size()),
            WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
      return invalid("invalid header");
    }
  }

  guard_ = std::make_unique<kavlin::WakerGuard>(
      ctx_, [c = cancel_] { SetEvent(c->event); });

  if (!setTimeouts(request_)) return transport("deadline");
  DWORD length = req.body ? static_cast<DWORD>(req.body->size()) : 0;
  void* body = length > 0 ? const_cast<char*>(req.body->data())
                          : WINHTTP_NO_REQUEST_DATA;
  if (!WinHttpSendRequest(request_, WINHTTP_NO_ADDITIONAL_HEADERS, 0, body,
                          length, length, context)) {
    return transport(win32::systemMessage(GetLastError()));
  }
  // The body stays with the caller's request until the send completes.
  if (DWORD e = await()) return transport(win32::systemMessage(e));
  if (!WinHttpReceiveResponse(request_, nullptr)) {
    return transport(win32::systemMessage(GetLastError()));
  }
  if (DWORD e = await()) return transport(win32::systemMessage(e));

  DWORD status = 0;
  DWORD size = sizeof status;
  if (!WinHttpQueryHeaders(
          request_, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
          WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
          WINHTTP_NO_HEADER_INDEX)) {
    return transport("status");
  }
  status_ = static_cast<long>(status);
  readHeaders(request_);
  return std::nullopt;
}

void WinHttpExchange::readHeaders(HINTERNET h) {
  DWORD size = 0;
  WinHttpQueryHeaders(h, WINHTTP_QUERY_RAW_HEADERS_CRLF,
                      WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                      &size, WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return;
  std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(h, WINHTTP_QUERY_RAW_HEADERS_CRLF,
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
  if (!request_) return ctx_->err();
  if (!setTimeouts(request_)) return ctx_->err();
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
