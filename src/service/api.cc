/*
 * Maps service operations to single HTTP requests and shapes the answers. Path helpers build the
 * endpoint, a Client sends the request, and plain reads return its result as it comes; calls that
 * build a record hand back the client's error before reading any member, while revoke folds
 * failure into an enum. Device login runs in order: startDeviceLogin obtains a grant that
 * checkDeviceAnswer must accept, then the grant's device code goes to pollDeviceToken. Those two
 * build their own client from the origin; the other requests use the caller's. No state is kept
 * between calls.
 */
#include "service/api.h"

#include "core/text.h"
#include "core/url.h"

namespace kavlin::api {
namespace {

constexpr const char* kAgents = "/api/v1/agents";
constexpr const char* kDevice = "/api/v1/auth/device";
constexpr const char* kDeviceToken = "/api/v1/auth/device/token";
constexpr const char* kMe = "/api/v1/auth/me";
constexpr const char* kRevoke = "/api/v1/auth/revoke";

// The agent's own path; every agent endpoint lies below it.
std::string agentPath(const std::string& agentID) {
  return std::string(kAgents) + "/" + escapePathSegment(agentID);
}

// The query is always present, even when empty ("/events?").
std::string eventsPath(const EventQuery& q) {
  std::string query;
  if (!q.after.empty()) query = "after=" + escapeQueryComponent(q.after);
  if (!q.requestID.empty()) {
    // The separator is added only after an earlier parameter: "c1" and "r2" give
    // "after=c1&request_id=r2", while "r2" alone gives "request_id=r2" with no leading "&".
    if (!query.empty()) query += '&';
    query += "request_id=" + escapeQueryComponent(q.requestID);
  }
  return agentPath(q.agentID) + "/events?" + query;
}

std::string receiptPath(const std::string& agentID,
                        const std::string& requestID) {
  return agentPath(agentID) + "/requests/" + escapePathSegment(requestID);
}

// A number member read as a double; absent or another type reads as 0.
double number(const Json& obj, const char* key) {
  const Json* m = getMember(obj, key);
  return m ? m->number() : 0;
}

bool userCodeChar(char c) {
  return (c >= 'A' && c <= 'Z' && c != 'I' && c != 'O') ||
         (c >= '2' && c <= '9');
}

}  // namespace

Result<Json> listAgents(const ContextPtr& ctx, const Client& client) {
  return client.json(ctx, "GET", kAgents);
}

Result<JsonText> listAgentsText(const ContextPtr& ctx, const Client& client) {
  return client.jsonText(ctx, "GET", kAgents);
}

Result<RunNowAnswer> runNow(const ContextPtr& ctx, const Client& client,
                            const RunNow& call) {
  Json body = {{"message", call.message}, {"request_id", call.requestID}};
  auto answer =
      client.json(ctx, "POST", agentPath(call.agentID) + "/run-now", body);
  if (!answer) return answer.error();
  RunNowAnswer out;
  const Json* cursor = getMember(*answer, "cursor");
  // The cursor points into the answer, so its text has to be copied before the answer is moved out
  // below. A missing or non-text cursor is no error and leaves the field empty.
  if (cursor && cursor->isString()) out.cursor = cursor->string();
  out.answer = std::move(*answer);
  return out;
}

Result<Json> receipt(const ContextPtr& ctx, const Client& client,
                     const std::string& agentID, const std::string& requestID) {
  return client.json(ctx, "GET", receiptPath(agentID, requestID));
}

Result<JsonText> receiptText(const ContextPtr& ctx, const Client& client,
                             const std::string& agentID,
                             const std::string& requestID) {
  return client.jsonText(ctx, "GET", receiptPath(agentID, requestID));
}

Result<Json> snapshot(const ContextPtr& ctx, const Client& client,
                      const std::string& agentID) {
  return client.json(ctx, "GET", agentPath(agentID) + "/snapshot");
}

Result<JsonText> eventPage(const ContextPtr& ctx, const Client& client,
                           const EventQuery& query) {
  return client.jsonText(ctx, "GET", eventsPath(query));
}

Result<std::unique_ptr<Response>> eventStream(const ContextPtr& ctx,
                                              const Client& client,
                                              const EventQuery& query) {
  return client.request(ctx, {"GET", eventsPath(query), std::nullopt,
                              /*stream=*/true});
}

bool validDeviceCode(std::string_view s) {
  return s.size() == 64 && allHexDigits(s);
}

bool validUserCode(std::string_view code) {
  // The length test comes first so that reading index 4 is in range even for an empty code.
  // "ABCD-2345" passes; "ABCD-1234" fails on its 1.
  if (code.size() != 9 || code[4] != '-') return false;
  for (size_t i = 0; i < code.size(); ++i) {
    if (i != 4 && !userCodeChar(code[i])) return false;
  }
  return true;
}

std::optional<DeviceGrant> checkDeviceAnswer(const Json& answer,
                                             const std::string& origin) {
  DeviceGrant g;
  g.deviceCode = getString(answer, "device_code");
  g.userCode = getString(answer, "user_code");
  g.verificationURI = getString(answer, "verification_uri");
  // A missing or non-numeric member reads as 0, which lies below both minimums, so the range
  // checks further down also refuse an answer that lacks either one.
  double expiresIn = number(answer, "expires_in");
  double interval = number(answer, "interval");

  auto linkBase = linkOrigin(g.verificationURI);
  // The link must belong to the very origin the request was sent to; a link from which no origin
  // can be taken is refused as well.
  if (!linkBase || *linkBase != origin) return std::nullopt;
  if (!validDeviceCode(g.deviceCode)) return std::nullopt;
  // The device code is what pollDeviceToken exchanges for a token, so it must not travel in a link
  // meant to be opened. The check above has already made it 64 digits long; an empty code would be
  // found in every link.
  if (g.verificationURI.find(g.deviceCode) != std::string::npos) {
    return std::nullopt;
  }
  if (!validUserCode(g.userCode)) return std::nullopt;
  // Written as a negated range so that NaN, for which both comparisons are false, is refused too.
  // The bounds apply to the unrounded value: 0.9 and 600.5 both fail.
  if (!(expiresIn >= 1 && expiresIn <= 600)) return std::nullopt;
  if (!(interval >= 5 && interval <= 60)) return std::nullopt;
  // The casts drop any fraction, so an interval of 5.9 becomes 5. They follow the range checks
  // because converting an out-of-range double to an integer is undefined; the truncated values
  // still meet the minimums.
  g.expiresIn = static_cast<int64_t>(expiresIn);
  g.interval = static_cast<int64_t>(interval);
  return g;
}

Result<DeviceGrant> startDeviceLogin(const ContextPtr& ctx,
                                     const std::string& origin,
                                     const std::string& machineName) {
  const Client anonymous = newClient(origin, "");
  Json body = Json::object();
  body["client"] = "kavlin-agent-cli";
  body["hostname"] = machineName;
  auto answer = anonymous.json(ctx, "POST", kDevice, body);
  if (!answer) return answer.error();
  auto grant = checkDeviceAnswer(*answer, origin);
  if (!grant) return Error("invalid device authorization response");
  return std::move(*grant);
}

Result<DeviceToken> pollDeviceToken(const ContextPtr& ctx,
                                    const std::string& origin,
                                    const std::string& deviceCode) {
  const Client anonymous = newClient(origin, "");
  auto answer = anonymous.json(ctx, "POST", kDeviceToken,
                               Json{{"device_code", deviceCode}});
  // A refusal is passed on unchanged, since the caller needs its APIError to decide whether to
  // poll again.
  if (!answer) return answer.error();
  DeviceToken out;
  out.accessToken = getString(*answer, "access_token");
  const Json* credential = getMember(*answer, "credential");
  // An absent credential is replaced by an empty object, so the summary is an empty object and not
  // null.
  out.credential = credentialSummary(credential ? *credential : Json::object());
  return out;
}

Result<Me> me(const ContextPtr& ctx, const Client& client) {
  auto answer = client.json(ctx, "GET", kMe);
  if (!answer) return answer.error();
  Me out;
  const Json* authenticated = getMember(*answer, "authenticated");
  out.authenticated = authenticated && authenticated->boolean();
  const Json* account = getMember(*answer, "account");
  const Json* name = account ? getMember(*account, "name") : nullptr;
  // The name is copied as JSON without a type check, so a missing account, a missing name and an
  // explicit null all come out as null.
  out.accountName = name ? *name : Json(nullptr);
  const Json* credential = getMember(*answer, "credential");
  out.credential = credentialSummary(credential ? *credential : Json::object());
  return out;
}

Revocation revoke(const ContextPtr& ctx, const Client& client) {
  // Judged by the status alone: a revocation endpoint that answers 204 or an
  // empty 200 has done its work, and reading the body as a JSON object would
  // turn that success into a failure.
  auto r = client.request(ctx, {"POST", kRevoke, Json::object(),
                                /*stream=*/false});
  if (r) return Revocation::kConfirmed;
  // The pointer is null when the failure is not an APIError, and the test guards the read of
  // Status. Such a failure, like any status other than 401, counts as kFailed.
  const APIError* api = r.error().api();
  return api && api->Status == 401 ? Revocation::kAlreadyInvalid
                                   : Revocation::kFailed;
}

// Copies by a list of permitted names, so a member the service adds later stays hidden until it is
// listed here. Anything but an object gives an empty summary.
Json credentialSummary(const Json& credential) {
  static constexpr const char* kShown[] = {
      "id", "name", "expires_at", "kind", "hostname", "agent_ids", "scopes"};
  Json summary = Json::object();
  if (!credential.isObject()) return summary;
  for (const char* key : kShown) {
    // Absent members are left out instead of being set to null; one that is present is copied
    // whole, whatever its type.
    if (const Json* m = getMember(credential, key)) summary[key] = *m;
  }
  return summary;
}

}  // namespace kavlin::api
