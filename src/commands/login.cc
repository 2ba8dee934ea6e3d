// Legacy sign-in with a client API key, and the local-only sign-out.
#include <string>

#include "commands/cli.h"
#include "commands/commands.h"
#include "core/origin.h"
#include "core/text.h"
#include "platform/platform.h"
#include "service/api.h"
#include "store/auth_pending.h"
#include "store/config.h"
#include "store/private_store.h"

namespace kavlin {
namespace {

constexpr size_t kPipedKeyLimit = 512;

// One line of piped input: up to and including the first line feed, never
// more than kPipedKeyLimit bytes; the end of input simply ends it. Bytes are
// taken one at a time so nothing past the line is consumed.
Result<std::string> readPipedLine(Input& in) {
  std::string line;
  while (line.size() < kPipedKeyLimit) {
    char c;
    auto n = in.read(&c, 1);
    if (!n) return Error("could not read credential");
    if (*n == 0) break;
    line.push_back(c);
    if (c == '\n') break;
  }
  return line;
}

Result<std::string> promptForKey(Input& in, Output& err) {
  if (!in.isConsole() && in.showsTyping()) {
    err.write(
        "This terminal shows the key as it is typed; set "
        "KAVLIN_AGENT_API_KEY instead to keep it hidden.\n");
  }
  err.write("Client access credential (hidden): ");
  if (in.isConsole()) {
    auto line = in.readHiddenLine();
    // The typed line feed was not echoed; end the prompt's line for the user.
    err.write("\n");
    if (!line) return Error("could not read credential");
    return std::string(trimSpace(*line));
  }
  auto line = readPipedLine(in);
  if (!line) return line.error();
  return std::string(trimSpace(*line));
}

Result<void> login(const Invocation& call) {
  // A configuration that does not load only means there is nothing to
  // reuse here.
  auto saved = loadConfig();
  auto base =
      validBase(chosenOrigin(call.options.url, saved ? saved->URL : ""));
  if (!base) return base.error();

  std::string key = call.options.apiKey;
  if (key.empty()) key = environmentAPIKey();
  if (key.empty()) {
    auto typed = promptForKey(call.in, call.err);
    if (!typed) return typed.error();
    key = std::move(*typed);
  }
  if (!validToken(key)) return Error("invalid credential format");

  std::string deviceToken;
  if (auto current = loadConfig(); current && current->URL == *base) {
    deviceToken = current->DeviceToken;
  }

  // The key is kept only once the service has accepted it.
  auto proof = api::listAgents(call.ctx, newClient(*base, key));
  if (!proof) return proof.error();

  if (auto r = saveConfig(*base, key, deviceToken); !r) return r;
  call.out.write(
      "Signed in. Credential saved in private user configuration.\n");
  return {};
}

Result<void> logout(Output& out) {
  auto path = configPath();
  if (!path) return path.error();
  if (auto r = platform::removeFile(*path); !r && !r.error().isNotFound()) {
    return r.error();
  }
  // Only local copies go; whatever stood in the pending file is moot now.
  (void)removePending(pendingPath(*path));
  removeLeftoverTemps(platform::dirName(*path), 0);
  out.write(
      "Local credential removed. Revoke it on the website to disable other "
      "copies.\n");
  return {};
}

}  // namespace

ExitCode runLogin(const Invocation& call) {
  return exitCodeOf(call.err, login(call));
}

ExitCode runLogout(const Invocation& call) {
  return exitCodeOf(call.err, logout(call.out));
}

}  // namespace kavlin
