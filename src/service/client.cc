#include "service/client.h"

#include <charconv>
#include <utility>

#include "core/redact.h"
#include "core/text.h"
#include "service/api_error.h"
#include "service/exchange_limit.h"
#include "service/silence_limit.h"

namespace kavlin {

namespace {

constexpr size_t kErrorBodyLimit = 65536;
constexpr size_t kAnswerLimit = 16u * 1024 * 1024;
constexpr const char* kInvalidResponse = "invalid web response";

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

Result<std::unique_ptr<Response>> Client::request(const ContextPtr& ctx,
                                                  const Call& call) const {
  platform::HttpRequest req;
  if (call.body) req.body = encodeJSON(*call.body);
  if (!validMethod(call.method)) return Error("invalid request");
  req.method = call.method;
  req.url = BaseURL + call.path;
  if (!Token.empty())
    req.headers.emplace_back("Authorization", "Bearer " + Token);
  req.headers.emplace_back(
      "Accept", call.stream ? "text/event-stream" : "application/json");
  if (req.body) req.headers.emplace_back("Content-Type", "application/json");
  if (call.stream) req.silenceLimit = streamSilenceLimit();

  // The limit covers the exchange until its body has been read, so the
  // child context travels with the open answer.
  ContextPtr exchange = Context::withTimeout(ctx, exchangeLimit());
  auto sent = platform::httpSend(exchange, req);
  if (auto* failure = std::get_if<platform::HttpError>(&sent)) {
    if (failure->kind == platform::HttpFailure::kInvalidRequest) {
      return Error("invalid request");
    }
    if (failure->kind == platform::HttpFailure::kUnsupportedProxy) {
      return Error(kUnsupportedProxy);
    }
    return Error(kUnreachable);
  }
  auto answer =
      std::get<std::unique_ptr<platform::HttpResponse>>(std::move(sent));
  long status = answer->status();
  if (status >= 200 && status <= 299) {
    return std::make_unique<Response>(std::move(exchange), std::move(answer));
  }

  // A failed or cut-off read leaves whatever arrived; the code is then
  // usually unreadable and falls back to the status.
  std::string head;
  (void)readUpTo(*answer, kErrorBodyLimit, kErrorBodyLimit, head);
  APIError e =
      decodeAPIError(status, std::move(head), answer->header("retry-after"));
  answer.reset();
  return Error::api(std::move(e));
}

Result<std::string> Client::answerBody(const ContextPtr& ctx,
                                       const std::string& method,
                                       const std::string& path,
                                       const std::optional<Json>& body) const {
  auto opened = request(ctx, {method, path, body, /*stream=*/false});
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

}  // namespace kavlin
