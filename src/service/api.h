// The service's API: one call per endpoint. Each builds its path, sends its
// request through the client and reads the answer into a small record, so
// every path of the service is spelled in api.cc alone and the commands keep
// only what to print and which exit code to return. Errors are the client's
// (see client.h), plus the few an answer's own checks add.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/json.h"
#include "core/result.h"
#include "service/api_error.h"
#include "service/client.h"

namespace kavlin::api {

// GET /api/v1/agents: the decoded answer, which the commands print whole or
// as rows.
Result<Json> listAgents(const ContextPtr& ctx, const Client& client);
// The same answer checked and redacted but not decoded, for printing whole.
Result<JsonText> listAgentsText(const ContextPtr& ctx, const Client& client);

struct RunNow {
  std::string agentID;
  std::string message;
  std::string requestID;
};
struct RunNowAnswer {
  Json answer;         // the decoded answer, printed as it is
  std::string cursor;  // its "cursor" when that is text, else empty
};
// POST the agent's /run-now with the message under the request identifier.
Result<RunNowAnswer> runNow(const ContextPtr& ctx, const Client& client,
                            const RunNow& call);

// GET the agent's /requests/<id>: the request's receipt.
Result<Json> receipt(const ContextPtr& ctx, const Client& client,
                     const std::string& agentID, const std::string& requestID);
// The same receipt checked and redacted but not decoded, for printing whole.
Result<JsonText> receiptText(const ContextPtr& ctx, const Client& client,
                             const std::string& agentID,
                             const std::string& requestID);
// GET the agent's /snapshot.
Result<Json> snapshot(const ContextPtr& ctx, const Client& client,
                      const std::string& agentID);

struct EventQuery {
  std::string agentID;
  std::string after;      // the cursor to read from; empty for the start
  std::string requestID;  // one request's events; empty for all
};
// GET the agent's /events: one page of events, checked and redacted but not
// decoded, for printing whole.
Result<JsonText> eventPage(const ContextPtr& ctx, const Client& client,
                           const EventQuery& query);
// The same path as an open event stream.
Result<std::unique_ptr<Response>> eventStream(const ContextPtr& ctx,
                                              const Client& client,
                                              const EventQuery& query);

struct DeviceGrant {
  std::string deviceCode;
  std::string userCode;
  std::string verificationURI;
  int64_t expiresIn = 0;  // whole seconds
  int64_t interval = 0;   // whole seconds
};
// POST /api/v1/auth/device at `origin`, never with a credential. The grant
// must be trustworthy (see checkDeviceAnswer), else "invalid device
// authorization response".
Result<DeviceGrant> startDeviceLogin(const ContextPtr& ctx,
                                     const std::string& origin,
                                     const std::string& machineName);
// The answer's grant when it is trustworthy: a verification link on
// `origin` itself that does not carry the device code, a 64-hex device code,
// a user code of two groups of four unambiguous characters, expires_in in
// [1, 600] and interval in [5, 60]; nullopt otherwise.
std::optional<DeviceGrant> checkDeviceAnswer(const Json& answer,
                                             const std::string& origin);
// True when `s` is exactly 64 hexadecimal digits, either case.
bool validDeviceCode(std::string_view s);
// Two groups of four characters of A-Z and 2-9 without I and O, joined by
// "-".
bool validUserCode(std::string_view code);

struct DeviceToken {
  std::string accessToken;  // "access_token" when text, else empty
  Json credential;          // credentialSummary of "credential"
};
// POST /api/v1/auth/device/token at `origin` with the device code, never
// with a credential. The APIError of a refusal tells pending from final.
Result<DeviceToken> pollDeviceToken(const ContextPtr& ctx,
                                    const std::string& origin,
                                    const std::string& deviceCode);

struct Me {
  bool authenticated = false;  // true only for a JSON true
  Json accountName;            // account.name as sent, null when absent
  Json credential;             // credentialSummary of "credential"
};
// GET /api/v1/auth/me with the client's credential.
Result<Me> me(const ContextPtr& ctx, const Client& client);

enum class Revocation { kConfirmed, kAlreadyInvalid, kFailed };
// POST /api/v1/auth/revoke carrying the client's credential. Any 2xx answer
// confirms it whatever its body (an empty 200 or a 204 included); a 401
// says the credential was no longer valid.
Revocation revoke(const ContextPtr& ctx, const Client& client);

// The members of a credential object that may be shown; nothing else.
Json credentialSummary(const Json& credential);

}  // namespace kavlin::api
