/*
 * Routes each API request to the State call that answers it and turns the result into JSON or an
 * error object. handleApi() strips the /api/v1 prefix, refuses unknown paths and lets Chaos
 * interfere. It then separates device login, which needs no credential, from authenticated(),
 * which checks the credential before it looks at method, path or body. Handlers check body members
 * before they call the State operation, so a malformed body never reaches it.
 */
#include "api_routes.h"

#include <thread>

#include "http_answers.h"
#include "sse_stream.h"
#include "text.h"

namespace devserver {
namespace {

// The body and message limits are inclusive: a body of 65536 bytes and a trimmed message of 4000
// bytes still pass.
constexpr size_t kMaxBody = 64 * 1024;
constexpr size_t kMaxMessage = 4000;
constexpr size_t kMaxIdentifier = 128;

// A parsed JSON object body, or the answer that refuses it.
Result<nlohmann::json, ApiError> objectBody(const httplib::Request& req,
                                            bool emptyAllowed) {
  // Size and type are checked before parsing, so an oversized or mislabelled body costs no JSON
  // work.
  if (req.body.size() > kMaxBody) {
    return invalidRequest("the body is larger than 64 KiB", 413);
  }
  std::string type = asciiLower(req.get_header_value("Content-Type"));
  // The prefix test lets "application/json; charset=utf-8" through. A request without a
  // Content-Type is accepted too.
  if (!type.empty() && !type.starts_with("application/json")) {
    return invalidRequest("send the body as application/json", 415);
  }
  // Where an empty body is not allowed, it goes on to the parser and is refused there as not JSON.
  if (req.body.empty() && emptyAllowed) return nlohmann::json::object();
  // The false turns parse exceptions off: bad text gives a discarded value instead of a throw.
  auto body = nlohmann::json::parse(req.body, nullptr, false);
  if (body.is_discarded()) return invalidRequest("the body is not JSON");
  if (!body.is_object()) return invalidRequest("the body must be an object");
  return body;
}

// Tells a missing member from one of the wrong type. A null or a number is refused as not text,
// while an empty string passes and is left to the caller to judge.
Result<std::string, ApiError> textMember(const nlohmann::json& body,
                                         const char* key) {
  auto it = body.find(key);
  if (it == body.end()) {
    return invalidRequest(std::string("missing member ") + key);
  }
  if (!it->is_string()) {
    return invalidRequest(std::string(key) + " must be text");
  }
  return it->get<std::string>();
}

// okStatus applies only to success; a refusal brings its own status in the ApiError.
void answer(httplib::Response& res, const Answer& a, int okStatus = 200) {
  if (a) {
    sendJson(res, okStatus, *a);
  } else {
    sendError(res, a.error());
  }
}

void methodNotAllowed(httplib::Response& res, const char* allowed) {
  res.set_header("Allow", allowed);
  sendError(res, invalidRequest("method not allowed here", 405));
}

void runNow(ApiContext& ctx, const std::string& agentId,
            const httplib::Request& req, httplib::Response& res) {
  auto body = objectBody(req, false);
  if (!body) return sendError(res, body.error());
  auto message = textMember(*body, "message");
  if (!message) return sendError(res, message.error());
  auto requestId = textMember(*body, "request_id");
  if (!requestId) return sendError(res, requestId.error());
  // Emptiness and length are judged without the surrounding space, while State gets the message as
  // it was sent. The limit counts bytes, not characters: 2000 letters é fill it, since each takes
  // two bytes in UTF-8.
  std::string_view trimmed = trimSpace(*message);
  if (trimmed.empty()) {
    return sendError(res, invalidRequest("message is empty"));
  }
  if (trimmed.size() > kMaxMessage) {
    return sendError(
        res, invalidRequest("message is longer than 4000 UTF-8 bytes", 413));
  }
  if (!safeIdentifier(*requestId, kMaxIdentifier)) {
    return sendError(res, invalidRequest("request_id must be 1 to 128 "
                                         "printable bytes"));
  }
  answer(res, ctx.state.runNow(agentId, *requestId, *message), 202);
}

void events(ApiContext& ctx, const std::string& agentId,
            const httplib::Request& req, httplib::Response& res) {
  std::string after = req.get_param_value("after");
  std::string requestId = req.get_param_value("request_id");
  if (acceptsEventStream(req)) {
    // The start position is settled before any stream output, so an error can still go out as an
    // ordinary JSON answer. The limit parameter is not read on this path.
    auto start = ctx.state.streamStart(agentId, after);
    if (!start) return sendError(res, start.error());
    return streamEvents(res, ctx.state, agentId, requestId, *start,
                        ctx.keepAlive, ctx.chaos.cutStreamAfter());
  }
  size_t limit = 50;
  if (req.has_param("limit")) {
    std::string text = req.get_param_value("limit");
    int n = 0;
    // At most three digits keep std::stoi within range. Anything else leaves n at 0, which the
    // range test refuses: "1000", "-5" and an empty value all end there, while "007" gives 7.
    bool digits = !text.empty() && text.size() <= 3 &&
                  text.find_first_not_of("0123456789") == std::string::npos;
    if (digits) n = std::stoi(text);
    if (n < 1 || n > 100) {
      return sendError(res, invalidRequest("limit must be 1 to 100"));
    }
    limit = static_cast<size_t>(n);
  }
  answer(res, ctx.state.eventsPage(agentId, after, requestId, limit));
}

void deviceStart(ApiContext& ctx, const httplib::Request& req,
                 httplib::Response& res) {
  auto body = objectBody(req, false);
  if (!body) return sendError(res, body.error());
  auto client = textMember(*body, "client");
  if (!client) return sendError(res, client.error());
  auto hostname = textMember(*body, "hostname");
  if (!hostname) return sendError(res, hostname.error());
  if (!printableText(*client, 64) || !printableText(*hostname, 255)) {
    return sendError(res, invalidRequest("client and hostname must be 1 to "
                                         "64 and 255 printable bytes"));
  }
  answer(res, ctx.state.deviceStart(*client, *hostname, ctx.origin));
}

void deviceToken(ApiContext& ctx, const httplib::Request& req,
                 httplib::Response& res) {
  auto body = objectBody(req, false);
  if (!body) return sendError(res, body.error());
  auto code = textMember(*body, "device_code");
  if (!code) return sendError(res, code.error());
  answer(res, ctx.state.deviceToken(*code));
}

// Routes with a credential: /agents... and /auth/me, /auth/revoke.
void authenticated(ApiContext& ctx, const std::vector<std::string>& seg,
                   const httplib::Request& req, httplib::Response& res) {
  const std::string& method = req.method;
  auto cred = ctx.state.authenticate(req.get_header_value("Authorization"));
  if (!cred) return sendError(res, cred.error());

  if (seg[0] == "auth") {
    if (seg[1] == "me") {
      if (method != "GET") return methodNotAllowed(res, "GET");
      return answer(res, ctx.state.me(*cred));
    }
    // known() admits only me, revoke and device under auth, and handleApi() takes device before
    // this call, so what is left here is revoke.
    if (method != "POST") return methodNotAllowed(res, "POST");
    auto body = objectBody(req, true);
    if (!body) return sendError(res, body.error());
    return answer(res, ctx.state.revoke(*cred));
  }

  if (seg.size() == 1) {
    if (method != "GET") return methodNotAllowed(res, "GET");
    return answer(res, ctx.state.agents());
  }
  std::string agentId;
  // Identifiers are decoded only after the path was split, so an escaped slash cannot shift the
  // segments that follow.
  if (!decodePathSegment(seg[1], &agentId) || agentId.empty()) {
    return sendError(res, invalidRequest("malformed agent identifier"));
  }
  // known() admits agent paths of 1, 3 or 4 segments and the first case has returned, so seg[2]
  // exists. Once the three named actions are handled, only the requests path is left, and that one
  // has seg[3].
  const std::string& what = seg[2];
  if (what == "run-now" && seg.size() == 3) {
    if (method != "POST") return methodNotAllowed(res, "POST");
    return runNow(ctx, agentId, req, res);
  }
  if (method != "GET") return methodNotAllowed(res, "GET");
  if (what == "events" && seg.size() == 3) {
    return events(ctx, agentId, req, res);
  }
  if (what == "snapshot" && seg.size() == 3) {
    return answer(res, ctx.state.snapshot(agentId));
  }
  std::string requestId;
  if (!decodePathSegment(seg[3], &requestId) || requestId.empty()) {
    return sendError(res, invalidRequest("malformed request identifier"));
  }
  answer(res, ctx.state.receipt(agentId, requestId));
}

// Guards the indexing in authenticated(): a path shape added here needs a branch there, or it
// falls through to the receipt case. The prefix is already gone, so /api/v1/agents/A/requests/R
// arrives as agents, A, requests, R.
bool known(const std::vector<std::string>& s) {
  if (s.size() == 2 && s[0] == "auth") {
    return s[1] == "me" || s[1] == "revoke" || s[1] == "device";
  }
  if (s.size() == 3 && s[0] == "auth") {
    return s[1] == "device" && s[2] == "token";
  }
  if (s.empty() || s[0] != "agents") return false;
  if (s.size() == 1) return true;
  if (s.size() == 3) {
    return s[2] == "run-now" || s[2] == "events" || s[2] == "snapshot";
  }
  return s.size() == 4 && s[2] == "requests";
}

}  // namespace

void handleApi(ApiContext& ctx, const httplib::Request& req,
               httplib::Response& res) {
  std::vector<std::string> seg = splitPath(rawPath(req));
  if (seg.size() < 2 || seg[0] != "api" || seg[1] != "v1") {
    return sendError(res, apiError(404, "not_found", "no such endpoint"));
  }
  seg.erase(seg.begin(), seg.begin() + 2);
  if (!known(seg)) {
    return sendError(res, apiError(404, "not_found", "no such endpoint"));
  }
  // Trouble comes after the path check and before authentication: an unknown path gets its 404 at
  // once, while a known one can be slowed or answered with 503 even without a credential.
  if (Millis pause = ctx.chaos.delay()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(pause));
  }
  if (ctx.chaos.unavailable()) {
    return sendError(res,
                     apiError(503, "temporarily_unavailable",
                              "the stand-in is misbehaving on purpose", 1));
  }
  if (seg[0] == "auth" && seg[1] == "device") {
    if (req.method != "POST") return methodNotAllowed(res, "POST");
    return seg.size() == 2 ? deviceStart(ctx, req, res)
                           : deviceToken(ctx, req, res);
  }
  authenticated(ctx, seg, req, res);
}

}  // namespace devserver
