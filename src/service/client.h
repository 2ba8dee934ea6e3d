// The service client: one HTTP exchange at a time, service errors as
// APIError values, and the client's own credential blotted out of answers.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/context.h"
#include "core/io.h"
#include "core/json.h"
#include "core/json_text.h"
#include "core/result.h"
#include "platform/http.h"

namespace kavlin {

inline constexpr const char* kUnreachable =
    "web service unreachable; keep the request identifier and retry reading";
// An HTTPS_PROXY, HTTP_PROXY or system proxy that the Windows transport
// cannot use (an https:// or SOCKS one); refused rather than bypassed.
inline constexpr const char* kUnsupportedProxy =
    "unsupported proxy: only an http:// proxy can be used on Windows";
inline constexpr const char* kCredentialMarker = "[credential]";

// An open 2xx answer. Reading ends at once when the exchange's context ends.
class Response {
 public:
  Response(ContextPtr exchange, std::unique_ptr<platform::HttpResponse> r)
      : ctx_(std::move(exchange)), r_(std::move(r)) {}
  long status() const { return r_->status(); }
  // The first value of an answer header (case-insensitive name).
  std::optional<std::string> header(const std::string& name) const {
    return r_->header(name);
  }
  // Up to n bytes of the body; 0 at its end; an error on a dropped
  // connection, the time limit or the context's end.
  Result<size_t> read(char* buf, size_t n) { return r_->read(buf, n); }
  // The same, piece by piece, from the transport's buffer where it can (see
  // platform::HttpResponse::readEach).
  Result<size_t> readEach(const platform::HttpResponse::Take& take, char* buf,
                          size_t n) {
    return r_->readEach(take, buf, n);
  }
  // Closes the body (also done by the destructor).
  void close() { r_.reset(); }

 private:
  ContextPtr ctx_;  // holds the exchange limit's deadline
  std::unique_ptr<platform::HttpResponse> r_;
};

// One request of an exchange.
struct Call {
  std::string method;
  std::string path;  // appended to the origin as it is
  std::optional<Json> body;
  bool stream = false;  // asks for an event stream
};

struct Client {
  std::string BaseURL;
  std::string Token;

  // One exchange. Errors: "invalid request", kUnreachable, or an APIError
  // for any non-2xx answer.
  Result<std::unique_ptr<Response>> request(const ContextPtr& ctx,
                                            const Call& call) const;
  // An exchange whose answer must be one JSON object (or null), redacted.
  // Errors: those of request, plus "invalid web response".
  Result<Json> json(const ContextPtr& ctx, const std::string& method,
                    const std::string& path,
                    const std::optional<Json>& body = std::nullopt) const;
  // The same exchange for an answer that is only to be written out again:
  // checked and redacted as json() does, without building its value.
  Result<JsonText> jsonText(const ContextPtr& ctx, const std::string& method,
                            const std::string& path) const;

 private:
  // A 2xx answer's body within the answer limit, with the credential's
  // bytes redacted.
  Result<std::string> answerBody(const ContextPtr& ctx,
                                 const std::string& method,
                                 const std::string& path,
                                 const std::optional<Json>& body) const;
};

Client newClient(const std::string& origin, const std::string& credential);

}  // namespace kavlin
