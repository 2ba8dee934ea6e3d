/*
 * Turns one HTTP request under /api/v1 into a call on the shared State and writes the outcome as
 * JSON. handleApi splits the path, finds its row in the route table, lets Chaos delay or refuse
 * the answer, then checks credential, identifiers and method before the row's handler runs. The
 * helpers that read a body return either a value or an ApiError, so a handler stops at the first
 * refusal and sends it. An event feed is the exception to the JSON answer: a client that accepts
 * an event stream gets its response from streamEvents.
 */
#include "api_routes.h"

#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "http_answers.h"
#include "sse_stream.h"
#include "text.h"

namespace devserver {
namespace {

// A body of exactly 65536 bytes still passes. The refusal texts below spell these limits out, so a
// changed limit needs its text changed too.
constexpr size_t kMaxBody = 64 * 1024;
// Counted in bytes, not characters: 2000 two-byte characters just fit.
constexpr size_t kMaxMessage = 4000;
constexpr size_t kMaxIdentifier = 128;

// A parsed JSON object body, or the answer that refuses it.
Result<nlohmann::json, ApiError> objectBody(const httplib::Request& req,
                                            bool emptyAllowed) {
  if (req.body.size() > kMaxBody) {
    return invalidRequest("the body is larger than 64 KiB", 413);
  }
  // A missing Content-Type is accepted. Matching only the start lets "application/json;
  // charset=utf-8" through.
  std::string type = asciiLower(req.get_header_value("Content-Type"));
  if (!type.empty() && !type.starts_with("application/json")) {
    return invalidRequest("send the body as application/json", 415);
  }
  if (req.body.empty() && emptyAllowed) return nlohmann::json::object();
  // With false as the third argument the parser does not throw; bad text gives a discarded value.
  // An empty body that is not allowed also ends here, as "not JSON".
  auto body = nlohmann::json::parse(req.body, nullptr, false);
  if (body.is_discarded()) return invalidRequest("the body is not JSON");
  if (!body.is_object()) return invalidRequest("the body must be an object");
  return body;
}

// Does no conversion, so a number is refused even where its digits would do. An empty string
// passes; callers that need content must check it themselves.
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

// okStatus counts only on success; a refusal brings its own status in the ApiError.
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
  // A view into *message, so message must outlive it. Both checks measure the trimmed text, while
  // the state gets the message as it was sent.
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
    // The cursor is resolved before streaming begins, while a bad one can still be answered with
    // an error status.
    auto start = ctx.state.streamStart(agentId, after);
    if (!start) return sendError(res, start.error());
    return streamEvents(res, ctx.state, agentId, requestId, *start,
                        ctx.keepAlive, ctx.chaos.cutStreamAfter());
  }
  size_t limit = 50;
  if (req.has_param("limit")) {
    std::string text = req.get_param_value("limit");
    int n = 0;
    // Three digits at most keep std::stoi within int. "007" gives 7; "1000" and "-1" leave n at 0,
    // which the range check refuses.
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

// What a handler gets: the credential (routes that need one), the decoded
// identifiers of the path's "*" segments in order, and the exchange.
struct Call {
  // The members refer to objects owned by handleApi and its caller, so a handler must not keep
  // them after it returns.
  ApiContext& ctx;
  // Null when the route's credential flag is false; only handlers in rows with true may
  // dereference it.
  const Credential* credential;
  const std::vector<std::string>& ids;
  const httplib::Request& req;
  httplib::Response& res;
};

// One endpoint below /api/v1: its segments ("*" stands for one identifier),
// the one method it takes, whether it needs a credential and its handler.
// The check for an unknown endpoint and the dispatch both read this table.
struct Route {
  // The views point at string literals in the table, so they stay valid for the whole run.
  std::vector<std::string_view> path;
  const char* method;
  bool credential;
  // A plain function pointer: the lambdas in the table cannot capture, and everything they need
  // comes through Call.
  void (*handle)(const Call&);
};

const std::vector<Route>& routes() {
  // Built once, on first use, and const from then on, so the Route pointers from findRoute stay
  // valid and threads can share them.
  static const std::vector<Route> table = {
      {{"auth", "device"},
       "POST",
       false,
       [](const Call& c) { deviceStart(c.ctx, c.req, c.res); }},
      {{"auth", "device", "token"},
       "POST",
       false,
       [](const Call& c) { deviceToken(c.ctx, c.req, c.res); }},
      {{"auth", "me"},
       "GET",
       true,
       [](const Call& c) { answer(c.res, c.ctx.state.me(*c.credential)); }},
      {{"auth", "revoke"},
       "POST",
       true,
       [](const Call& c) {
         // The body may be empty, but one that is sent must still be a JSON object; its members
         // are not read.
         auto body = objectBody(c.req, true);
         if (!body) return sendError(c.res, body.error());
         answer(c.res, c.ctx.state.revoke(*c.credential));
       }},
      {{"agents"},
       "GET",
       true,
       [](const Call& c) { answer(c.res, c.ctx.state.agents()); }},
      {{"agents", "*", "run-now"},
       "POST",
       true,
       [](const Call& c) { runNow(c.ctx, c.ids[0], c.req, c.res); }},
      {{"agents", "*", "events"},
       "GET",
       true,
       [](const Call& c) { events(c.ctx, c.ids[0], c.req, c.res); }},
      {{"agents", "*", "snapshot"},
       "GET",
       true,
       [](const Call& c) { answer(c.res, c.ctx.state.snapshot(c.ids[0])); }},
      {{"agents", "*", "requests", "*"},
       "GET",
       true,
       [](const Call& c) {
         answer(c.res, c.ctx.state.receipt(c.ids[0], c.ids[1]));
       }},
  };
  return table;
}

// The first matching row wins and the method plays no part, so a second row with the same path
// would never be reached. Segments are compared with their escapes still in place.
const Route* findRoute(const std::vector<std::string>& seg) {
  for (const Route& r : routes()) {
    // Equal lengths make r.path[i] valid in the loop below.
    if (r.path.size() != seg.size()) continue;
    bool same = true;
    for (size_t i = 0; i < seg.size() && same; ++i) {
      same = r.path[i] == "*" || r.path[i] == seg[i];
    }
    if (same) return &r;
  }
  return nullptr;
}

// The decoded "*" segments; the answer that refuses the first malformed one.
Result<std::vector<std::string>, ApiError> identifiers(
    const Route& route, const std::vector<std::string>& seg) {
  std::vector<std::string> ids;
  // Relies on seg having matched this route: both have the same length, so one index serves both.
  for (size_t i = 0; i < seg.size(); ++i) {
    if (route.path[i] != "*") continue;
    std::string id;
    if (!decodePathSegment(seg[i], &id) || id.empty()) {
      // Nothing collected yet means the first "*" failed, which is the agent in each route of the
      // table; otherwise it was the request.
      return invalidRequest(ids.empty() ? "malformed agent identifier"
                                        : "malformed request identifier");
    }
    ids.push_back(std::move(id));
  }
  return ids;
}

}  // namespace

void handleApi(ApiContext& ctx, const httplib::Request& req,
               httplib::Response& res) {
  std::vector<std::string> seg = splitPath(rawPath(req));
  if (seg.size() < 2 || seg[0] != "api" || seg[1] != "v1") {
    return sendError(res, apiError(404, "not_found", "no such endpoint"));
  }
  // Leaves the part the table describes: /api/v1/agents/a1/events becomes "agents", "a1",
  // "events".
  seg.erase(seg.begin(), seg.begin() + 2);
  const Route* route = findRoute(seg);
  if (route == nullptr) {
    return sendError(res, apiError(404, "not_found", "no such endpoint"));
  }
  // Trouble starts only once the endpoint is known, so an unknown path gets its 404 without delay.
  // It comes before the credential check, so a 503 can also meet a request without a credential.
  if (Millis pause = ctx.chaos.delay()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(pause));
  }
  if (ctx.chaos.unavailable()) {
    return sendError(res,
                     apiError(503, "temporarily_unavailable",
                              "the stand-in is misbehaving on purpose", 1));
  }
  // A credential is checked first, then the identifiers, then the method.
  std::optional<Credential> credential;
  if (route->credential) {
    auto cred = ctx.state.authenticate(req.get_header_value("Authorization"));
    if (!cred) return sendError(res, cred.error());
    // Moved into the outer optional because Call carries a pointer to it, which must stay valid
    // while the handler runs.
    credential = std::move(*cred);
  }
  auto ids = identifiers(*route, seg);
  if (!ids) return sendError(res, ids.error());
  // Coming last, a wrong method sent with a bad credential gets the credential's error, not 405.
  if (req.method != route->method) {
    return methodNotAllowed(res, route->method);
  }
  route->handle({ctx, credential ? &*credential : nullptr, *ids, req, res});
}

}  // namespace devserver
