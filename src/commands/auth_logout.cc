/*
 * Asks the service to revoke the selected credential, then rewrites the configuration without it
 * and drops any pending login. A failed revocation does not stop the local removal; it shows in
 * the warning, the JSON line and the exit code. A failed local step returns an error before the
 * JSON line is written.
 */
#include "commands/auth_flow.h"
#include "platform/platform.h"
#include "service/api.h"
#include "store/auth_pending.h"
#include "store/config.h"
#include "store/private_store.h"

namespace kavlin {

Result<ExitCode> authLogout(const Invocation& call, const AuthSelection& sel) {
  const std::string& selected = sel.selected.Token;
  const bool localOnly = call.options.localOnly;
  bool revoked = false;
  if (!selected.empty() && !localOnly) {
    auto ctx = Context::withTimeout(call.ctx, std::chrono::seconds(10));
    revoked = api::revoke(ctx, newClient(sel.selected.URL, selected)) !=
              api::Revocation::kFailed;
    if (!revoked) {
      call.err.write(
          "Server revocation could not be confirmed. Local credentials will "
          "be removed; revoke this entry on the website.\n");
    }
  }

  auto cfg = loadConfig();
  if (!cfg) return Error("could not safely read private configuration");
  std::string token = cfg->Token;
  std::string device = cfg->DeviceToken;
  // Only copies equal to the selected credential go: after logging out with a key from --api-key
  // that matches neither saved value, both stay. With --local-only both are cleared, whatever was
  // selected.
  if (localOnly || token == selected) token.clear();
  if (localOnly || device == selected) device.clear();
  const std::string& origin = cfg->URL.empty() ? sel.selected.URL : cfg->URL;
  if (!saveConfig(origin, token, device)) {
    return Error("could not remove local credential");
  }
  if (!removePending(pendingPath(sel.configPath))) {
    return Error("could not remove pending authorization");
  }
  removeLeftoverTemps(platform::dirName(sel.configPath), 0);

  const std::string& source = sel.selected.Source;
  // This process cannot clear a key that came from its caller, and the next command would pick it
  // up again.
  if (source == "flag" || source == "environment") {
    call.err.write(
        "Clear the --api-key option or KAVLIN_AGENT_API_KEY environment "
        "variable as well.\n");
  }
  Json result = Json::object();
  result["credential_source"] = source;
  result["local_only"] = localOnly;
  result["ok"] = true;
  result["server_revoked"] = revoked;
  writeJSONLine(call.out, result);
  return !selected.empty() && !localOnly && !revoked
             ? ExitCode::kRevocationUnconfirmed
             : ExitCode::kOK;
}

}  // namespace kavlin
