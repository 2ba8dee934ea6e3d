/*
 * Reports on or ends the credential that a client carries. Both commands ask the service first but
 * treat its failure differently: status stops with an error, while logout still cleans up locally
 * and shows the unconfirmed revocation in its exit code. Logout runs in a fixed order: revoke
 * remotely, rewrite the configuration, drop the pending login, then sweep leftover temporary
 * files.
 */
#include "commands/auth_flow.h"
#include "platform/platform.h"
#include "store/auth_pending.h"
#include "store/config.h"
#include "store/private_store.h"

namespace kavlin {

Revocation revokeCredential(const ContextPtr& ctx, const Client& client) {
  // Judged by the status alone: a revocation endpoint that answers 204 or an
  // empty 200 has done its work, and reading the body as a JSON object would
  // turn that success into a failure.
  auto r = client.request(ctx, "POST", "/api/v1/auth/revoke", Json::object(),
                          /*stream=*/false);
  if (r) return Revocation::kConfirmed;
  const APIError* api = r.error().api();
  // A failure that carries no API error, so no status to judge by, counts as kFailed just like a
  // status other than 401.
  return api && api->Status == 401 ? Revocation::kAlreadyInvalid
                                   : Revocation::kFailed;
}

ExitCode authStatus(const ContextPtr& ctx, const Client& client,
                    const std::string& source, Output& out, Output& err) {
  Json result = Json::object();
  result["credential_source"] = source;
  // Having no credential is an answer rather than an error: no request is made and the exit code
  // is 0.
  if (client.Token.empty()) {
    result["authenticated"] = false;
    writeJSONLine(out, result);
    return ExitCode::kOK;
  }
  auto answer = client.json(ctx, "GET", "/api/v1/auth/me");
  if (!answer) return fail(err, answer.error().message());

  const Json* authenticated = getMember(*answer, "authenticated");
  result["authenticated"] = authenticated && authenticated->boolean();
  const Json* account = getMember(*answer, "account");
  const Json* name = account ? getMember(*account, "name") : nullptr;
  result["account"] = Json{{"name", name ? *name : Json(nullptr)}};
  const Json* credential = getMember(*answer, "credential");
  result["credential"] =
      credentialSummary(credential ? *credential : Json::object());
  writeJSONLine(out, result);
  return ExitCode::kOK;
}

ExitCode logoutAuth(const ContextPtr& ctx, const Client& client,
                    const std::string& source, bool localOnly,
                    const std::string& configPath, Output& out, Output& err) {
  const std::string& selected = client.Token;
  bool revoked = false;
  if (!selected.empty() && !localOnly) {
    auto revoke = Context::withTimeout(ctx, std::chrono::seconds(10));
    // A credential that was already invalid counts as revoked, since it no longer works either
    // way.
    revoked = revokeCredential(revoke, client) != Revocation::kFailed;
    if (!revoked) {
      err.write(
          "Server revocation could not be confirmed. Local credentials will "
          "be removed; revoke this entry on the website.\n");
    }
  }

  auto cfg = loadConfig();
  if (!cfg) return fail(err, "could not safely read private configuration");
  std::string token = cfg->Token;
  std::string device = cfg->DeviceToken;
  // Without `localOnly` just the copies equal to the selected credential go. If the saved token is
  // A, the device token B and B was selected, A is written back and B is cleared.
  if (localOnly || token == selected) token.clear();
  if (localOnly || device == selected) device.clear();
  const std::string& origin = cfg->URL.empty() ? client.BaseURL : cfg->URL;
  if (!saveConfig(origin, token, device)) {
    return fail(err, "could not remove local credential");
  }
  if (!removePending(pendingPath(configPath))) {
    return fail(err, "could not remove pending authorization");
  }
  removeLeftoverTemps(platform::dirName(configPath), 0);

  if (source == "flag" || source == "environment") {
    err.write(
        "Clear the --api-key option or KAVLIN_AGENT_API_KEY environment "
        "variable as well.\n");
  }
  Json result = Json::object();
  result["credential_source"] = source;
  result["local_only"] = localOnly;
  result["ok"] = true;
  result["server_revoked"] = revoked;
  writeJSONLine(out, result);
  // Exit 4 can follow a complete local cleanup; it speaks of the service alone. A local-only
  // logout, or one with nothing selected, ends with 0.
  return !selected.empty() && !localOnly && !revoked
             ? ExitCode::kRevocationUnconfirmed
             : ExitCode::kOK;
}

}  // namespace kavlin
