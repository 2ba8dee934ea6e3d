// agents, run-now, events and request: the commands that work with the
// user's agents in the service.
#include <string_view>

#include "commands/commands.h"
#include "commands/follow_printer.h"
#include "core/json.h"
#include "core/terminal_text.h"
#include "core/text.h"
#include "platform/platform.h"
#include "service/client.h"
#include "store/config.h"

namespace kavlin {
namespace {

constexpr size_t kMaxMessageBytes = 4000;

Result<std::string> randomID() {
  auto bytes = platform::randomBytes(16);
  if (!bytes) return Error("could not make a request identifier");
  return "cli-" + hexLower(*bytes);
}

bool validAgent(std::string_view agent) {
  return !agent.empty() && agent.find_first_of("/?#\\") == std::string::npos;
}

Result<ExitCode> listAgents(const ContextPtr& ctx, const Client& client,
                            const Options& o, Output& out) {
  if (o.json || o.jsonl) {
    auto answer = client.jsonText(ctx, "GET", "/api/v1/agents");
    if (!answer) return answer.error();
    answer->writeLine(out);
    return ExitCode::kOK;
  }
  auto answer = client.json(ctx, "GET", "/api/v1/agents");
  if (!answer) return answer.error();
  const Json* agents = getMember(*answer, "agents");
  if (!agents || !agents->isArray()) return ExitCode::kOK;
  static const Json kNull;
  for (const Json& a : *agents) {
    auto field = [&](const char* key) {
      const Json* m = getMember(a, key);
      return plainText(m ? *m : kNull);
    };
    writeServiceText(out, field("id") + "\t" + field("name") + "\t" +
                              field("mission_state") + "\n");
  }
  return ExitCode::kOK;
}

// Watches the request until it ends; the wait is bounded by --timeout from
// now, so for run-now it starts once the submission has been answered.
Result<ExitCode> follow(const ContextPtr& ctx, const Client& client,
                        const std::string& path, const std::string& requestID,
                        const std::string& after, const Options& o, Output& out,
                        Output& err) {
  auto waiting = Context::withTimeout(ctx, std::chrono::seconds(o.timeout));
  Result<void> r = [&] {
    FollowPrinter printer(o.jsonl, out, err);
    return client.follow(waiting, path, requestID, after, printer);
  }();
  if (r) return ExitCode::kOK;
  if (waiting->done()) {
    err.write("Waiting ended; request " + requestID +
              " continues. Resume with events.\n");
    return ExitCode::kStillWaiting;
  }
  return r.error();
}

Result<ExitCode> runNow(const ContextPtr& ctx, const Client& client,
                        const std::string& path, const Options& o, Output& out,
                        Output& err) {
  std::string requestID = o.requestId;
  if (requestID.empty()) {
    auto id = randomID();
    if (!id) return id.error();
    requestID = std::move(*id);
  }
  std::string_view trimmed = trimSpace(o.message);
  if (trimmed.empty() || trimmed.size() > kMaxMessageBytes) {
    return Error("provide --message, at most 4000 UTF-8 bytes");
  }
  if (o.jsonl) {
    writeJSONLine(out, Json{{"agent_id", o.agent},
                            {"request_id", requestID},
                            {"type", "submission"}});
  } else {
    err.write("request_id: " + requestID + "\n");
  }
  Json body = {{"message", o.message}, {"request_id", requestID}};
  auto answer = client.json(ctx, "POST", path + "/run-now", body);
  if (!answer) return answer.error();
  if (o.jsonl || o.json) {
    writeJSONLine(out, *answer);
  } else {
    out.write("Run Now accepted: " + requestID + "\n");
  }
  if (!o.follow) return ExitCode::kOK;
  std::string after = o.after;
  const Json* cursor = getMember(*answer, "cursor");
  if (cursor && cursor->isString() && o.after.empty()) {
    after = cursor->string();
  }
  return follow(ctx, client, path, requestID, after, o, out, err);
}

Result<ExitCode> agentCommand(const ContextPtr& ctx, std::string_view command,
                              const Options& o, Output& out, Output& err) {
  auto cfg = resolveClientConfig(o.apiKey, o.url);
  if (!cfg) return cfg.error();
  if (cfg->Token.empty()) {
    return Error("run kavlin-agent login or auth login, or supply an API Key");
  }
  Client client = newClient(cfg->URL, cfg->Token);

  if (command == "agents") return listAgents(ctx, client, o, out);

  if (!validAgent(o.agent)) return Error("provide --agent");
  if (o.timeout < 1 || o.timeout > 86400) {
    return Error(
        "timeout must be 1\xE2\x80\x93"
        "86400 seconds");
  }
  const std::string path = agentPath(o.agent);

  if (command == "request") {
    if (o.requestId.empty()) return Error("provide --request-id");
    auto answer = client.jsonText(
        ctx, "GET", path + "/requests/" + escapePathSegment(o.requestId));
    if (!answer) return answer.error();
    answer->writeLine(out);
    return ExitCode::kOK;
  }
  if (command == "run-now") return runNow(ctx, client, path, o, out, err);

  // events
  if (o.follow) {
    return follow(ctx, client, path, o.requestId, o.after, o, out, err);
  }
  auto answer =
      client.jsonText(ctx, "GET", eventPath(path, o.after, o.requestId));
  if (!answer) return answer.error();
  answer->writeLine(out);
  return ExitCode::kOK;
}

}  // namespace

ExitCode runAgentCommand(const Invocation& call) {
  return exitCodeOf(call.err, agentCommand(call.ctx, call.command, call.options,
                                           call.out, call.err));
}

}  // namespace kavlin
