// The HTTP transport behind the service client: one exchange, bound to a
// context, never following redirects, keeping no cookies, verifying TLS
// against the system's trust store and taking proxies from the environment.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/context.h"
#include "core/result.h"

namespace platform {

struct HttpRequest {
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  // When not zero: a wait for the answer or for body bytes during which no
  // byte at all arrives for this long fails as a dropped connection would,
  // so a connection that died without a word is noticed.
  std::chrono::milliseconds silenceLimit{0};
};

// An answer whose status and headers have arrived and whose body is read on
// demand. Destroying it closes the connection.
class HttpResponse {
 public:
  virtual ~HttpResponse() = default;
  virtual long status() const = 0;
  // The first value of a header (case-insensitive name), or nullopt.
  virtual std::optional<std::string> header(const std::string& name) const = 0;
  // Reads up to n body bytes, blocking until some arrive. 0 is the end of the
  // body. Fails on a dropped connection, on the context's end (at once, not
  // at the next poll) and on the exchange's time limit.
  virtual kavlin::Result<size_t> read(char* buf, size_t n) = 0;
  // What read() gives, handed to `take` piece by piece as it arrives: a
  // transport that can hands over views of its own buffer, valid only during
  // the call, instead of copying them; by default read() into `buf` (n
  // bytes), one piece. Once `take` returns false, the rest of what arrives
  // in this call is dropped: the caller is done with the body. The bytes
  // handed over, 0 at the end, or read()'s errors.
  using Take = std::function<bool(std::string_view)>;
  virtual kavlin::Result<size_t> readEach(const Take& take, char* buf,
                                          size_t n) {
    kavlin::Result<size_t> got = read(buf, n);
    if (got && *got > 0) take(std::string_view(buf, *got));
    return got;
  }
};

// kUnsupportedProxy: the proxy chosen for the request is of a kind this
// transport cannot use (detail: its scheme).
enum class HttpFailure { kInvalidRequest, kTransport, kUnsupportedProxy };

struct HttpError {
  HttpFailure kind;
  std::string detail;  // for debugging only; never shown to the user
};

// Sends the request and returns once the status and headers have arrived.
// `ctx` bounds the whole exchange, including every later read of the body.
std::variant<std::unique_ptr<HttpResponse>, HttpError> httpSend(
    const kavlin::ContextPtr& ctx, const HttpRequest& request);

}  // namespace platform
