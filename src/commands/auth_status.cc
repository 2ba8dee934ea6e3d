/*
 * Reports the selected credential as one JSON line, asking the service only if there is one.
 * Having none is still kOK, so callers must read "authenticated"; a failed request returns its
 * error and prints no JSON.
 */
#include "commands/auth_flow.h"
#include "core/json_write.h"
#include "service/api.h"

namespace kavlin {

Result<ExitCode> authStatus(const Invocation& call, const AuthSelection& sel) {
  Json result = Json::object();
  result["credential_source"] = sel.selected.Source;
  if (sel.selected.Token.empty()) {
    result["authenticated"] = false;
    writeJSONLine(call.out, result);
    return ExitCode::kOK;
  }
  auto me = api::me(call.ctx, newClient(sel.selected.URL, sel.selected.Token));
  if (!me) return me.error();
  result["authenticated"] = me->authenticated;
  result["account"] = Json{{"name", std::move(me->accountName)}};
  result["credential"] = std::move(me->credential);
  writeJSONLine(call.out, result);
  return ExitCode::kOK;
}

}  // namespace kavlin
