// The auth command group: the checks all four subcommands share, and the
// start of a device login. The waiting half lives in auth_finish.cc, status
// in auth_status.cc and logout in auth_logout.cc.
#include "commands/auth_flow.h"
#include "commands/commands.h"
#include "commands/device_name.h"
#include "core/rfc3339.h"
#include "service/api.h"
#include "store/auth_pending.h"
#include "store/config.h"

namespace kavlin {
namespace {

// The origin and credential selected for the subcommand.
Result<AuthSelection> selectAuth(const Invocation& call) {
  auto cc = resolveClientConfig(call.options.apiKey, call.options.url);
  if (!cc) return cc.error();
  auto path = configPath();
  if (!path) return Error("could not locate private configuration");
  return AuthSelection{std::move(*cc), std::move(*path)};
}

// login and finish wait at most 600 seconds.
Result<void> checkWait(const Options& o) {
  if (o.wait <= std::chrono::nanoseconds::zero() ||
      o.wait > std::chrono::seconds(600)) {
    return Error("--wait must be a positive duration of at most 600s");
  }
  return ok();
}

// An open pending login blocks a new one; an expired record does not, and a
// file that cannot be read safely blocks it too.
Result<void> checkNoOpenLogin(const std::string& path) {
  auto p = readPending(path);
  if (p) {
    if (p->Expires > wallNow()) {
      return Error(
          "a device login is pending; use auth finish or auth logout "
          "--local-only");
    }
    return ok();
  }
  if (p.error().isNotFound()) return ok();
  return Error("could not safely read pending authorization");
}

// Writes the configuration back before anything is sent, pinning it to the
// origin in use. Saved credentials of another origin are dropped here.
Result<void> resaveConfig(const clientConfig& cc, bool finishing) {
  auto cfg = loadConfig();
  if (!cfg) return cfg.error();
  if (finishing && cfg->URL != cc.URL) {
    return Error(
        "pending authorization origin does not match this configuration");
  }
  bool keep = cfg->URL.empty() || cfg->URL == cc.URL;
  if (!saveConfig(cc.URL, keep ? cfg->Token : "",
                  keep ? cfg->DeviceToken : "")) {
    return Error("could not prepare private credential storage");
  }
  return ok();
}

DeviceWait waitFor(const Invocation& call, const AuthSelection& sel) {
  return {sel.selected.URL, sel.configPath, call.options.wait};
}

Result<ExitCode> startLogin(const Invocation& call, const AuthSelection& sel) {
  const std::string& origin = sel.selected.URL;
  auto grant = api::startDeviceLogin(call.ctx, origin, deviceHostName());
  if (!grant) return grant.error();

  const WallTime t = wallNow();
  pendingAuth p;
  p.URL = origin;
  p.Device = grant->deviceCode;
  p.Expires = t.plusSeconds(grant->expiresIn);
  p.Interval = grant->interval;
  p.NextPoll = t.plusSeconds(grant->interval);
  if (!savePending(pendingPath(sel.configPath), p)) {
    return Error("could not save private pending authorization");
  }

  Json shown = Json::object();
  shown["expires_in"] = grant->expiresIn;
  shown["next_command"] = "kavlin-agent auth finish";
  shown["status"] = "pending";
  shown["user_code"] = grant->userCode;
  shown["verification_uri"] = grant->verificationURI;
  writeJSONLine(call.out, shown);
  if (call.options.noWait) return ExitCode::kOK;
  return authFinish(call.ctx, waitFor(call, sel), call.out, call.err);
}

Result<ExitCode> authLogin(const Invocation& call) {
  if (auto r = checkWait(call.options); !r) return r.error();
  auto sel = selectAuth(call);
  if (!sel) return sel.error();
  if (auto r = checkNoOpenLogin(pendingPath(sel->configPath)); !r) {
    return r.error();
  }
  if (auto r = resaveConfig(sel->selected, /*finishing=*/false); !r) {
    return r.error();
  }
  return startLogin(call, *sel);
}

Result<ExitCode> authFinish(const Invocation& call) {
  if (auto r = checkWait(call.options); !r) return r.error();
  auto sel = selectAuth(call);
  if (!sel) return sel.error();
  if (auto r = resaveConfig(sel->selected, /*finishing=*/true); !r) {
    return r.error();
  }
  return authFinish(call.ctx, waitFor(call, *sel), call.out, call.err);
}

}  // namespace

ExitCode runAuthLogin(const Invocation& call) {
  return exitCodeOf(call.err, authLogin(call));
}

ExitCode runAuthFinish(const Invocation& call) {
  return exitCodeOf(call.err, authFinish(call));
}

ExitCode runAuthStatus(const Invocation& call) {
  auto sel = selectAuth(call);
  return exitCodeOf(
      call.err, sel ? authStatus(call, *sel) : Result<ExitCode>(sel.error()));
}

ExitCode runAuthLogout(const Invocation& call) {
  auto sel = selectAuth(call);
  return exitCodeOf(
      call.err, sel ? authLogout(call, *sel) : Result<ExitCode>(sel.error()));
}

}  // namespace kavlin
