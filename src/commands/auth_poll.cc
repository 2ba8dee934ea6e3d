/*
 * Drives a pending device login to its end. finishAuth reads the pending record, checks it once,
 * then loops: test the stop conditions, sleep until the next poll is due, save the following poll
 * time, ask the service. An issued credential goes to approve, which stores it or has it revoked.
 * The record on disk is shared with later runs, so each change of pace is saved before the loop
 * goes on. Expiry and poll times are wall-clock instants, while sleeping and the caller's wait use
 * the monotonic clock.
 */
#include <algorithm>

#include "commands/auth_flow.h"
#include "core/redact.h"
#include "core/rfc3339.h"
#include "platform/platform.h"
#include "store/auth_pending.h"
#include "store/config.h"

namespace kavlin {
namespace {

constexpr const char* kCancelled =
    "waiting cancelled; pending authorization retained for auth finish";
constexpr const char* kStillWaiting =
    "still awaiting approval; run auth finish to continue";
constexpr const char* kSaveFailed = "could not save pending poll state";
constexpr int64_t kMaxInterval = 600;
// Bounds the expiry from now and the next poll from the expiry. The furthest accepted poll is thus
// 600 + 600 = 1200 seconds ahead, which stays below kSleepCap.
constexpr int64_t kMaxAhead = 600;
// Longer than any sleep the loop can ask for; keeps time arithmetic small.
constexpr std::chrono::seconds kSleepCap{1300};

// Checks a record read from disk before its numbers steer the loop. NextPoll may lie past Expires:
// a poll made just before expiry with an interval of 600 seconds is rescheduled to nearly 600
// seconds after it, and that record must still be accepted.
bool acceptable(const pendingAuth& p, const std::string& origin,
                const WallTime& now) {
  return p.URL == origin && validDeviceCode(p.Device) && p.Interval >= 5 &&
         p.Interval <= kMaxInterval && !p.Expires.isZero() &&
         p.Expires <= now.plusSeconds(kMaxAhead) &&
         p.NextPoll <= p.Expires.plusSeconds(kMaxAhead);
}

// The instant on the monotonic clock that `t` names, seen from a moment read
// as `wall` and `mono` together.
Clock::time_point toMonotonic(const WallTime& t, const WallTime& wall,
                              Clock::time_point mono) {
  // For a `t` 30 seconds after `wall` the result is `mono` plus 30 seconds, with the distance
  // limited by kSleepCap.
  return mono + std::chrono::duration_cast<Clock::duration>(
                    wallDiff(wall, t, kSleepCap));
}

// Pushes the next poll one interval past `now` and saves the record.
bool reschedule(pendingAuth& p, const std::string& path, const WallTime& now) {
  const WallTime next = now.plusSeconds(p.Interval);
  // The offset is looked up for `next` itself, so a change of local time between now and then is
  // reflected in the saved value.
  p.NextPoll = inZone(
      next, platform::localUtcOffset(static_cast<std::time_t>(next.sec)));
  return savePending(path, p).has_value();
}

// Takes a successful poll answer to a saved credential. The pending record is removed after the
// save, so a failed save does not also lose the record.
ExitCode approve(const Json& answer, const pendingAuth& p,
                 const std::string& origin, const std::string& path,
                 Output& out, Output& err) {
  std::string credential = getString(answer, "access_token");
  if (!validToken(credential)) return fail(err, "invalid credential response");

  // Loaded afresh because the user may have switched origin during the wait. A credential issued
  // by one origin must not be stored beside the URL of another, so a mismatch revokes it instead.
  auto cfg = loadConfig();
  if (!cfg || cfg->URL != origin) {
    revokeUnsavedCredential(origin, credential, err);
    return fail(err,
                "configuration changed during device login; check the "
                "website credential list");
  }
  // The saved API key is written back unchanged; just the device credential is replaced.
  if (!saveConfig(cfg->URL, cfg->Token, credential)) {
    revokeUnsavedCredential(origin, credential, err);
    return fail(err,
                "could not save device credential; start a new login after "
                "checking the website");
  }
  if (!removePending(path)) {
    return fail(err,
                "credential saved but pending cleanup failed; run auth "
                "status");
  }

  const Json* member = getMember(answer, "credential");
  Json summary = credentialSummary(member ? *member : Json::object());
  Json result = Json::object();
  result["authenticated"] = true;
  // The service may echo either secret in the summary it describes.
  redactStrings(summary,
                {{credential, kCredentialMarker}, {p.Device, "[device]"}});
  result["credential"] = std::move(summary);
  result["credential_source"] = "device";
  writeJSONLine(out, result);
  if (!cfg->Token.empty() ||
      !platform::envOrEmpty("KAVLIN_AGENT_API_KEY").empty()) {
    err.write(
        "Device credential saved; an API Key takes priority until it is "
        "cleared.\n");
  }
  return ExitCode::kOK;
}

}  // namespace

// Copies by a fixed list of names, so a member the service adds later stays hidden until it is
// listed here. Listed members that are absent are left out, not shown as null, and a value that is
// no object gives an empty summary.
Json credentialSummary(const Json& credential) {
  static constexpr const char* kShown[] = {
      "id", "name", "expires_at", "kind", "hostname", "agent_ids", "scopes"};
  Json summary = Json::object();
  if (!credential.isObject()) return summary;
  for (const char* key : kShown) {
    if (const Json* m = getMember(credential, key)) summary[key] = *m;
  }
  return summary;
}

void revokeUnsavedCredential(const std::string& origin,
                             const std::string& credential, Output& err) {
  // Not derived from the command's context: the user's Ctrl-C must not leave
  // a live credential behind that nobody holds.
  auto ctx =
      Context::withTimeout(Context::background(), std::chrono::seconds(5));
  if (revokeCredential(ctx, newClient(origin, credential)) !=
      Revocation::kConfirmed) {
    err.write(
        "Credential could not be saved or revoked; revoke the CLI entry on "
        "the website.\n");
  }
}

ExitCode finishAuth(const ContextPtr& ctx, const std::string& origin,
                    const std::string& configPath,
                    std::chrono::nanoseconds wait, Output& out, Output& err,
                    Timekeeper& time) {
  const std::string path = pendingPath(configPath);
  auto read = readPending(path);
  if (!read) {
    return fail(err, "no readable pending authorization; run auth login");
  }
  pendingAuth p = std::move(*read);
  if (!acceptable(p, origin, time.wallNow())) {
    return fail(err, "invalid pending authorization or origin mismatch");
  }
  const Client client = newClient(origin, "");
  // Fixed once on the monotonic clock, so setting the system time neither stretches nor shortens
  // the user's wait.
  const Clock::time_point waitEnd =
      time.now() + std::chrono::duration_cast<Clock::duration>(wait);

  while (true) {
    // The two clocks are read side by side because toMonotonic converts between them from this
    // pair; readings taken apart would shift the wake time and the deadline.
    const WallTime now = time.wallNow();
    const Clock::time_point mono = time.now();
    // Expiry is tested before the interrupt and the wait end: an expired login cannot be resumed,
    // so its file goes, whereas the other two exits keep it.
    if (p.Expires <= now) {
      (void)removePending(path);
      return fail(err, "device authorization expired; run auth login");
    }
    if (ctx->done()) return fail(err, kCancelled, ExitCode::kPending);
    if (waitEnd <= mono) return fail(err, kStillWaiting, ExitCode::kPending);

    if (p.NextPoll > now) {
      // Sleeps to the earliest of three instants. With 600 seconds of wait left, a poll due in 5
      // and expiry in 300, it wakes after 5, and the loop then tests everything again.
      Clock::time_point wake =
          std::min({waitEnd, toMonotonic(p.NextPoll, now, mono),
                    toMonotonic(p.Expires, now, mono)});
      if (!time.sleepUntil(ctx, wake) && ctx->done()) {
        return fail(err, kCancelled, ExitCode::kPending);
      }
      continue;
    }

    // Saved before the request goes out, so a run killed in the middle of a poll still leaves the
    // next run a poll time that respects the interval.
    if (!reschedule(p, path, now)) return fail(err, kSaveFailed);
    Result<Json> answer = [&] {
      auto poll = Context::withDeadline(
          ctx, std::min(waitEnd, toMonotonic(p.Expires, now, mono)));
      return client.json(poll, "POST", "/api/v1/auth/device/token",
                         Json{{"device_code", p.Device}});
    }();
    if (answer) return approve(*answer, p, origin, path, out, err);

    // An interrupt or the deadline can itself make the request fail, so both are ruled out before
    // the error is read as the service's answer.
    if (ctx->done()) return fail(err, kCancelled, ExitCode::kPending);
    if (time.now() >= waitEnd)
      return fail(err, kStillWaiting, ExitCode::kPending);
    // An error without an API answer, such as a lost connection, skips this block and is retried
    // at the next poll.
    if (const APIError* api = answer.error().api()) {
      if (api->Code == "slow_down") {
        // From an interval of 5, slow_down gives 10; a Retry-After of 30 raises that to 30, and
        // one of 900 is cut to 600, the most that acceptable allows on a later read.
        p.Interval += 5;
        int64_t hinted = api->RetryAfter.count();
        if (hinted > p.Interval) p.Interval = hinted;
        p.Interval = std::min(p.Interval, kMaxInterval);
      } else if (api->Code == "access_denied" || api->Code == "expired_token") {
        (void)removePending(path);
        return fail(err, api->Code + "; run auth login");
      } else if (api->Code != "authorization_pending" && api->Status < 500 &&
                 api->Status != 408 && api->Status != 429) {
        // Reached by answers that waiting will not change, such as a 400 with an unlisted code. A
        // 408, 429 or 5xx polls again instead.
        return fail(err, api->Error());
      }
    }
    // Counts again from the moment after the answer, with the possibly longer interval, and
    // replaces the time saved before the request.
    if (!reschedule(p, path, time.wallNow())) return fail(err, kSaveFailed);
  }
}

}  // namespace kavlin
