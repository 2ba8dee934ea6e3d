#include "service/api_error.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <iterator>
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

// The reason phrase of each status the program may name, sorted by status.
constexpr std::pair<int64_t, std::string_view> kReasonPhrases[] = {
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Request Entity Too Large"},
    {414, "Request URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Requested Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};
static_assert(std::is_sorted(std::begin(kReasonPhrases),
                             std::end(kReasonPhrases)),
              "reasonPhrase searches the table by halves");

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
  auto it = std::lower_bound(
      std::begin(kReasonPhrases), std::end(kReasonPhrases), status,
      [](const auto& row, int64_t s) { return row.first < s; });
  if (it == std::end(kReasonPhrases) || it->first != status) return "";
  return std::string(it->second);
}

}  // namespace kavlin
