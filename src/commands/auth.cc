// The auth command group: the checks all four subcommands share, and the
// start of a device login. The waiting half lives in auth_poll.cc, status and
// logout in auth_logout.cc.
#include "commands/auth_device.h"
#include "commands/auth_flow.h"
#include "commands/commands.h"
#include "core/rfc3339.h"
#include "store/auth_pending.h"
#include "store/config.h"

namespace kavlin {
namespace {

// An open pending login blocks a new one; an expired record does not, and a
// file that cannot be read safely blocks it too.
ExitCode checkNoOpenLogin(const std::string& path, Output& err) {
  auto p = readPending(path);
  if (p) {
    if (p->Expires > wallNow()) {
      return fail(err,
                  "a device login is pending; use auth finish or auth logout "
                  "--local-only");
    }
    return ExitCode::kOK;
  }
  if (p.error().isNotFound()) return ExitCode::kOK;
  return fail(err, "could not safely read pending authorization");
}

// Writes the configuration back before anything is sent, pinning it to the
// origin in use. Saved credentials of another origin are dropped here.
ExitCode resaveConfig(const clientConfig& cc, bool finishing, Output& err) {
  auto cfg = loadConfig();
  if (!cfg) return fail(err, cfg.error().message());
  if (finishing && cfg->URL != cc.URL) {
    return fail(err,
                "pending authorization origin does not match this "
                "configuration");
  }
  bool keep = cfg->URL.empty() || cfg->URL == cc.URL;
  if (!saveConfig(cc.URL, keep ? cfg->Token : "",
                  keep ? cfg->DeviceToken : "")) {
    return fail(err, "could not prepare private credential storage");
  }
  return ExitCode::kOK;
}

ExitCode startLogin(const ContextPtr& ctx, const clientConfig& cc,
                    const std::string& configPath, bool noWait,
                    std::chrono::nanoseconds wait, Output& out, Output& err) {
  // The device request never carries a credential, whichever is selected.
  const Client anonymous = newClient(cc.URL, "");
  Json body = Json::object();
  body["client"] = "kavlin-agent-cli";
  body["hostname"] = hostname();
  auto answer = anonymous.json(ctx, "POST", "/api/v1/auth/device", body);
  if (!answer) return fail(err, answer.error().message());
  auto grant = checkDeviceAnswer(*answer, cc.URL);
  if (!grant) return fail(err, "invalid device authorization response");

  const WallTime t = wallNow();
  pendingAuth p;
  p.URL = cc.URL;
  p.Device = grant->deviceCode;
  p.Expires = t.plusSeconds(grant->expiresIn);
  p.Interval = grant->interval;
  p.NextPoll = t.plusSeconds(grant->interval);
  if (!savePending(pendingPath(configPath), p)) {
    return fail(err, "could not save private pending authorization");
  }

  Json shown = Json::object();
  shown["expires_in"] = grant->expiresIn;
  shown["next_command"] = "kavlin-agent auth finish";
  shown["status"] = "pending";
  shown["user_code"] = grant->userCode;
  shown["verification_uri"] = grant->verificationURI;
  writeJSONLine(out, shown);
  if (noWait) return ExitCode::kOK;
  return finishAuth(ctx, cc.URL, configPath, wait, out, err);
}

}  // namespace

ExitCode runAuth(const Invocation& call) {
  const std::string sub(call.command.substr(std::string_view("auth-").size()));
  const Options& o = call.options;
  const ContextPtr& ctx = call.ctx;
  Output& out = call.out;
  Output& err = call.err;
  if (sub != "login" && sub != "finish" && sub != "status" && sub != "logout") {
    return fail(err, "unknown auth command; see --help");
  }
  const bool waits = sub == "login" || sub == "finish";
  if (waits && (o.wait <= std::chrono::nanoseconds::zero() ||
                o.wait > std::chrono::seconds(600))) {
    return fail(err, "--wait must be a positive duration of at most 600s");
  }
  auto cc = resolveClientConfig(o.apiKey, o.url);
  if (!cc) return fail(err, cc.error().message());
  auto path = configPath();
  if (!path) return fail(err, "could not locate private configuration");
  const Client client = newClient(cc->URL, cc->Token);

  if (sub == "status") return authStatus(ctx, client, cc->Source, out, err);
  if (sub == "logout") {
    return logoutAuth(ctx, client, cc->Source, o.localOnly, *path, out, err);
  }
  if (sub == "login") {
    if (auto code = checkNoOpenLogin(pendingPath(*path), err);
        code != ExitCode::kOK) {
      return code;
    }
  }
  if (auto code = resaveConfig(*cc, sub == "finish", err);
      code != ExitCode::kOK) {
    return code;
  }
  if (sub == "finish") {
    return finishAuth(ctx, cc->URL, *path, o.wait, out, err);
  }
  return startLogin(ctx, *cc, *path, o.noWait, o.wait, out, err);
}

}  // namespace kavlin
