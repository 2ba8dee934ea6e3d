#include "service/api_error.h"

#include <array>
#include <charconv>
#include <chrono>
#include <string_view>
#include <utility>

#include "core/json.h"
#include "core/text.h"

namespace kavlin {
namespace {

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

}  // namespace

APIError decodeAPIError(int64_t status, std::string bodyHead,
                        const std::optional<std::string>& retryAfter) {
  APIError e;
  e.Status = status;
  e.Code = safeAPIErrorCode(errorCodeOf(std::move(bodyHead)), status);
  e.Message = reasonPhrase(status);
  e.RetryAfter = parseRetryAfter(retryAfter);
  return e;
}

bool retryable(const APIError& e) {
  return e.Status == 408 || e.Status == 429 ||
         (e.Status >= 500 && e.Status <= 599);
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

}  // namespace kavlin
