#include "service/client.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <utility>

#include "core/redact.h"
#include "core/text.h"
#include "service/exchange_limit.h"

namespace kavlin {

namespace {

constexpr size_t kErrorBodyLimit = 65536;
constexpr size_t kAnswerLimit = 16u * 1024 * 1024;
constexpr const char* kInvalidResponse = "invalid web response";

constexpr std::array<const char*, 16> kAllowedCodes = {
    "not_found",
    "slow_down",
    "invalid_token",
    "unknown_agent",
    "access_denied",
    "expired_token",
    "cursor_expired",
    "invalid_request",
    "credential_limit",
    "request_conflict",
    "invalid_user_code",
    "insufficient_scope",
    "authorization_pending",
    "authentication_required",
    "temporarily_unavailable",
    "runtime_upgrade_required",
};

// An HTTP method is a token (RFC 9110 tchar).
bool validMethod(const std::string& m) {
  if (m.empty()) return false;
  for (unsigned char c : m) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                 (c >= '0' && c <= '9');
    if (!alnum &&
        std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) ==
            std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// Picks the "error" member out of the first JSON value of an error body
// without building the value: the body may be 64 KiB of anything. The key
// is matched exactly, or else without regard to letter case; of repeated
// keys, the last one counts.
class ErrorCodeReader final : public JsonHandler {
 public:
  void null() override { scalar(); }
  void boolean(bool) override { scalar(); }
  void integer(int64_t) override { scalar(); }
  void unsignedInteger(uint64_t) override { scalar(); }
  void number(double) override { scalar(); }
  void string(std::string_view s) override {
    if (depth_ == 0) topIsObject_ = false;
    if (depth_ == 1 && inObjectMember_) take(s);
    inObjectMember_ = false;
  }
  void beginObject() override {
    if (depth_ == 0) topIsObject_ = true;
    if (depth_ == 1) inObjectMember_ = false;
    ++depth_;
  }
  void name(std::string_view k) override {
    if (depth_ == 1) {
      inObjectMember_ = true;
      exactKey_ = k == "error";
      foldKey_ = !exactKey_ && equalFoldASCII(k, "error");
    }
  }
  void endObject() override { --depth_; }
  void beginArray() override {
    if (depth_ == 0) topIsObject_ = false;
    if (depth_ == 1) inObjectMember_ = false;
    ++depth_;
  }
  void endArray() override { --depth_; }

  // The code when the first value was an object with a text "error".
  std::string code() const {
    if (!topIsObject_) return {};
    if (hasExact_) return exact_;
    return hasFold_ ? fold_ : std::string();
  }

 private:
  void scalar() {
    if (depth_ == 0) topIsObject_ = false;
    // A non-text value under the exact key means there is no code.
    if (depth_ == 1 && inObjectMember_ && exactKey_) {
      hasExact_ = true;
      exact_.clear();
    }
    inObjectMember_ = false;
  }
  void take(std::string_view s) {
    if (exactKey_) {
      hasExact_ = true;
      exact_ = s;
    } else if (foldKey_) {
      hasFold_ = true;
      fold_ = s;
    }
  }

  int depth_ = 0;
  bool topIsObject_ = false;
  bool inObjectMember_ = false;
  bool exactKey_ = false;
  bool foldKey_ = false;
  bool hasExact_ = false;
  bool hasFold_ = false;
  std::string exact_;
  std::string fold_;
};

// The server's error code from the first JSON value in `body`; empty when
// that value is cut off, malformed or carries no text "error".
std::string errorCodeOf(std::string body) {
  ErrorCodeReader reader;
  bool ok = readJSON(body, reader, JsonExtent::kFirstValue);
  return ok ? reader.code() : std::string();
}

// Whole seconds 0-600 from an optionally signed decimal integer; 0 for
// anything else.
std::chrono::seconds parseRetryAfter(const std::optional<std::string>& v) {
  if (!v || v->empty()) return std::chrono::seconds(0);
  std::string_view s = *v;
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || s[0] < '0' || s[0] > '9') return std::chrono::seconds(0);
  long long n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size()) {
    return std::chrono::seconds(0);
  }
  if (negative) n = -n;
  if (n < 0 || n > 600) return std::chrono::seconds(0);
  return std::chrono::seconds(n);
}

// Reads at most `limit` bytes of a body into `out`, straight into its final
// place so that a large answer is held once. On a read error `out` keeps
// what arrived before it.
template <class Body>
Result<void> readUpTo(Body& r, size_t limit, size_t sizeHint,
                      std::string& out) {
  out.resize(std::min(sizeHint, limit));
  size_t used = 0;
  Result<void> status;
  while (used < limit) {
    if (used == out.size()) {
      out.resize(std::min(limit, std::max<size_t>(out.size() * 2, 65536)));
    }
    auto n = r.read(out.data() + used, out.size() - used);
    if (!n) {
      status = n.error();
      break;
    }
    if (*n == 0) break;
    used += *n;
  }
  out.resize(used);
  return status;
}

// The announced body size, or 0 when absent or unreadable.
size_t contentLength(const std::optional<std::string>& v) {
  if (!v) return 0;
  unsigned long long n = 0;
  auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
  if (ec != std::errc() || end != v->data() + v->size()) return 0;
  return static_cast<size_t>(n);
}

}  // namespace

Client newClient(const std::string& origin, const std::string& credential) {
  return Client{origin, credential};
}

Result<std::unique_ptr<Response>> Client::request(
    const ContextPtr& ctx, const std::string& method, const std::string& path,
    const std::optional<Json>& body, bool stream) const {
  platform::HttpRequest req;
  if (body) req.body = encodeJSON(*body);
  if (!validMethod(method)) return Error("invalid request");
  req.method = method;
  req.url = BaseURL + path;
  if (!Token.empty())
    req.headers.emplace_back("Authorization", "Bearer " + Token);
  req.headers.emplace_back("Accept",
                           stream ? "text/event-stream" : "application/json");
  if (req.body) req.headers.emplace_back("Content-Type", "application/json");

  // The limit covers the exchange until its body has been read, so the
  // child context travels with the open answer.
  ContextPtr exchange = Context::withTimeout(ctx, exchangeLimit());
  auto sent = platform::httpSend(exchange, req);
  if (auto* failure = std::get_if<platform::HttpError>(&sent)) {
    if (failure->kind == platform::HttpFailure::kInvalidRequest) {
      return Error("invalid request");
    }
    return Error(kUnreachable);
  }
  auto answer =
      std::get<std::unique_ptr<platform::HttpResponse>>(std::move(sent));
  long status = answer->status();
  if (status >= 200 && status <= 299) {
    return std::make_unique<Response>(std::move(exchange), std::move(answer));
  }

  APIError e;
  e.Status = status;
  // A failed or cut-off read leaves whatever arrived; the code is then
  // usually unreadable and falls back to the status.
  std::string head;
  (void)readUpTo(*answer, kErrorBodyLimit, kErrorBodyLimit, head);
  e.Code = safeAPIErrorCode(errorCodeOf(std::move(head)), status);
  e.Message = reasonPhrase(status);
  e.RetryAfter = parseRetryAfter(answer->header("retry-after"));
  answer.reset();
  return Error::api(std::move(e));
}

Result<std::string> Client::answerBody(const ContextPtr& ctx,
                                       const std::string& method,
                                       const std::string& path,
                                       const std::optional<Json>& body) const {
  auto opened = request(ctx, method, path, body, /*stream=*/false);
  if (!opened) return opened.error();
  std::unique_ptr<Response> resp = std::move(opened.value());

  // One byte past the limit tells an oversized answer from a full one.
  std::string raw;
  // The announced size plus the byte that finds the end, so a full buffer
  // never has to grow (and be copied) just to read the end of the body.
  size_t announced = contentLength(resp->header("content-length"));
  auto got =
      readUpTo(*resp, kAnswerLimit + 1, announced > 0 ? announced + 1 : 0, raw);
  resp->close();
  if (!got || raw.size() > kAnswerLimit) return Error(kInvalidResponse);
  Redactor(Token, kCredentialMarker).bytes(raw);
  return raw;
}

Result<Json> Client::json(const ContextPtr& ctx, const std::string& method,
                          const std::string& path,
                          const std::optional<Json>& body) const {
  auto raw = answerBody(ctx, method, path, body);
  if (!raw) return raw.error();
  const bool escaped = raw->find('\\') != std::string::npos;
  auto decoded = decodeJSON(std::move(*raw));
  if (!decoded) return Error(kInvalidResponse);
  Json v = std::move(decoded.value());
  if (!v.isObject() && !v.isNull()) return Error(kInvalidResponse);
  Redactor(Token, kCredentialMarker).decoded(v, escaped);
  return v;
}

Result<JsonText> Client::jsonText(const ContextPtr& ctx,
                                  const std::string& method,
                                  const std::string& path) const {
  auto raw = answerBody(ctx, method, path, std::nullopt);
  if (!raw) return raw.error();
  // The decoded strings are redacted as json() does: an ASCII credential
  // can hide in them only behind an escape.
  JsonText::Redaction redaction;
  const Redactor redactor(Token, kCredentialMarker);
  if (!Token.empty() &&
      (!redactor.asciiSecret() || raw->find('\\') != std::string::npos)) {
    redaction = {Token, kCredentialMarker};
  }
  auto text = JsonText::read(std::move(*raw), std::move(redaction));
  if (!text) return Error(kInvalidResponse);
  if (text->kind() != Json::Kind::kObject &&
      text->kind() != Json::Kind::kNull) {
    return Error(kInvalidResponse);
  }
  return text;
}

std::string safeAPIErrorCode(const std::string& code, int64_t status) {
  for (const char* allowed : kAllowedCodes) {
    if (code == allowed) return code;
  }
  return "http_" + std::to_string(status);
}

std::string reasonPhrase(int64_t status) {
  switch (status) {
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Request Entity Too Large";
    case 414:
      return "Request URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Requested Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return "";
  }
}

namespace {

std::string escapeBytes(std::string_view s, std::string_view keep,
                        bool spaceAsPlus) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                 (c >= '0' && c <= '9');
    if (alnum || (c < 0x80 &&
                  keep.find(static_cast<char>(c)) != std::string_view::npos)) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ' && spaceAsPlus) {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace

std::string escapePathSegment(std::string_view s) {
  return escapeBytes(s, "-_.~$&+:=@", false);
}

std::string escapeQueryComponent(std::string_view s) {
  return escapeBytes(s, "-_.~", true);
}

std::string eventPath(const std::string& agentPath, const std::string& after,
                      const std::string& requestID) {
  std::string query;
  if (!after.empty()) query = "after=" + escapeQueryComponent(after);
  if (!requestID.empty()) {
    if (!query.empty()) query += '&';
    query += "request_id=" + escapeQueryComponent(requestID);
  }
  return agentPath + "/events?" + query;
}

std::string agentPath(const std::string& agentID) {
  return "/api/v1/agents/" + escapePathSegment(agentID);
}

}  // namespace kavlin
