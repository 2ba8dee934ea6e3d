/*
 * Waits for a device login to be approved and stores the credential that results. authFinish vets
 * the pending record, then loops: test for an end, sleep until a poll is due, save the next poll
 * time, ask the service. Expiry and poll times are wall-clock values in the pending file, so a
 * later run resumes the same pacing, while the wait itself is measured on the monotonic clock. An
 * issued token goes to approve, which saves it before removing the pending file.
 */
#include <algorithm>

#include "commands/auth_flow.h"
#include "core/redact.h"
#include "core/rfc3339.h"
#include "platform/platform.h"
#include "service/api.h"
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
constexpr int64_t kMaxAhead = 600;
// Longer than any sleep the loop can ask for; keeps time arithmetic small.
constexpr std::chrono::seconds kSleepCap{1300};

// An expired record passes here, so that authFinish can remove it and say so. The upper limits
// bound the sleeps: Expires is at most 600 s ahead and NextPoll at most 600 s after that, 1200 s
// in all, which stays below kSleepCap.
bool acceptable(const pendingAuth& p, const std::string& origin,
                const WallTime& now) {
  return p.URL == origin && api::validDeviceCode(p.Device) && p.Interval >= 5 &&
         p.Interval <= kMaxInterval && !p.Expires.isZero() &&
         p.Expires <= now.plusSeconds(kMaxAhead) &&
         p.NextPoll <= p.Expires.plusSeconds(kMaxAhead);
}

// The instant on the monotonic clock that `t` names, seen from a moment read
// as `wall` and `mono` together.
Clock::time_point toMonotonic(const WallTime& t, const WallTime& wall,
                              Clock::time_point mono) {
  return mono + std::chrono::duration_cast<Clock::duration>(
                    wallDiff(wall, t, kSleepCap));
}

// Pushes the next poll one interval past `now` and saves the record.
bool reschedule(pendingAuth& p, const std::string& path, const WallTime& now) {
  const WallTime next = now.plusSeconds(p.Interval);
  p.NextPoll = inZone(
      next, platform::localUtcOffset(static_cast<std::time_t>(next.sec)));
  return savePending(path, p).has_value();
}

// The end of a pending poll: a line on standard error, and kPending.
ExitCode stillPending(Output& err, std::string_view line) {
  return fail(err, line, ExitCode::kPending);
}

// Where the approval's result line and warnings go.
struct Printing {
  Output& out;
  Output& err;
};

Result<ExitCode> approve(const api::DeviceToken& token, const pendingAuth& p,
                         const std::string& path, const Printing& io) {
  Output& err = io.err;
  const std::string& credential = token.accessToken;
  if (!validToken(credential)) return Error("invalid credential response");

  auto cfg = loadConfig();
  // The configuration is read afresh because the wait can last minutes and another command may
  // have changed it; the credential must not be saved beside a different origin.
  if (!cfg || cfg->URL != p.URL) {
    revokeUnsavedCredential(p.URL, credential, err);
    return Error(
        "configuration changed during device login; check the website "
        "credential list");
  }
  // Passing the loaded Token back keeps a saved API key; only the device credential is replaced.
  if (!saveConfig(cfg->URL, cfg->Token, credential)) {
    revokeUnsavedCredential(p.URL, credential, err);
    return Error(
        "could not save device credential; start a new login after "
        "checking the website");
  }
  if (!removePending(path)) {
    return Error(
        "credential saved but pending cleanup failed; run auth status");
  }

  Json summary = token.credential;
  Json result = Json::object();
  result["authenticated"] = true;
  // The service may echo either secret in the summary it describes.
  redactStrings(summary,
                {{credential, kCredentialMarker}, {p.Device, "[device]"}});
  result["credential"] = std::move(summary);
  result["credential_source"] = "device";
  writeJSONLine(io.out, result);
  if (!cfg->Token.empty() || !environmentAPIKey().empty()) {
    err.write(
        "Device credential saved; an API Key takes priority until it is "
        "cleared.\n");
  }
  return ExitCode::kOK;
}

}  // namespace

void revokeUnsavedCredential(const std::string& origin,
                             const std::string& credential, Output& err) {
  // Not derived from the command's context: the user's Ctrl-C must not leave
  // a live credential behind that nobody holds.
  auto ctx =
      Context::withTimeout(Context::background(), std::chrono::seconds(5));
  if (api::revoke(ctx, newClient(origin, credential)) !=
      api::Revocation::kConfirmed) {
    err.write(
        "Credential could not be saved or revoked; revoke the CLI entry on "
        "the website.\n");
  }
}

Result<ExitCode> authFinish(const ContextPtr& ctx, const DeviceWait& login,
                            Output& out, Output& err) {
  Timekeeper& time = *login.time;
  const std::string path = pendingPath(login.configPath);
  auto read = readPending(path);
  if (!read) return Error("no readable pending authorization; run auth login");
  pendingAuth p = std::move(*read);
  if (!acceptable(p, login.origin, time.wallNow())) {
    return Error("invalid pending authorization or origin mismatch");
  }
  // With a wait of zero this instant has already passed at the first check, so the run ends with
  // kPending and no poll.
  const Clock::time_point waitEnd =
      time.now() + std::chrono::duration_cast<Clock::duration>(login.wait);

  while (true) {
    const WallTime now = time.wallNow();
    const Clock::time_point mono = time.now();
    // Tested before the other ends, so an expired login loses its file even when the wait is also
    // over.
    if (p.Expires <= now) {
      (void)removePending(path);
      return Error("device authorization expired; run auth login");
    }
    if (ctx->done()) return stillPending(err, kCancelled);
    if (waitEnd <= mono) return stillPending(err, kStillWaiting);

    if (p.NextPoll > now) {
      // Sleeps to the earliest of three instants; the next pass reads both clocks again and finds
      // out which one was reached.
      Clock::time_point wake =
          std::min({waitEnd, toMonotonic(p.NextPoll, now, mono),
                    toMonotonic(p.Expires, now, mono)});
      if (!time.sleepUntil(ctx, wake) && ctx->done()) {
        return stillPending(err, kCancelled);
      }
      continue;
    }

    // Saved before the request goes out, so a run killed in mid-poll leaves a file that still
    // holds the next run to the interval.
    if (!reschedule(p, path, now)) return Error(kSaveFailed);
    Result<api::DeviceToken> answer = [&] {
      auto poll = Context::withDeadline(
          ctx, std::min(waitEnd, toMonotonic(p.Expires, now, mono)));
      return api::pollDeviceToken(poll, p.URL, p.Device);
    }();
    // Looked at before cancellation: a token issued just as the user interrupts must still be
    // handled by approve.
    if (answer) return approve(*answer, p, path, {out, err});

    if (ctx->done()) return stillPending(err, kCancelled);
    if (time.now() >= waitEnd) return stillPending(err, kStillWaiting);
    if (const APIError* api = answer.error().api()) {
      if (api->Code == "slow_down") {
        // With Interval 5 and a hint of 30 this gives 10, then 30. From 598 it gives 603, cut to
        // 600, because acceptable refuses a larger value when the next run reads the file.
        p.Interval += 5;
        int64_t hinted = api->RetryAfter.count();
        if (hinted > p.Interval) p.Interval = hinted;
        p.Interval = std::min(p.Interval, kMaxInterval);
      } else if (api->Code == "access_denied" || api->Code == "expired_token") {
        (void)removePending(path);
        return Error(api->Code + "; run auth login");
      } else if (api->Code != "authorization_pending" && !retryable(*api)) {
        return answer.error();
      }
    }
    // Counts the interval again from the end of the poll and saves any raise: with Interval 5, a
    // poll sent at second 0 and answered at second 2 moves the next one from 5 to 7.
    if (!reschedule(p, path, time.wallNow())) return Error(kSaveFailed);
  }
}

}  // namespace kavlin
