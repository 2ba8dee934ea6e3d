// agents, run-now, events and request: the commands that work with the
// user's agents in the service.
#include <string_view>

#include "commands/commands.h"
#include "commands/follow_printer.h"
#include "core/json.h"
#include "core/terminal_text.h"
#include "core/text.h"
#include "platform/platform.h"
#include "service/api.h"
#include "service/follow_source.h"
#include "store/config.h"

namespace kavlin {
namespace {

constexpr size_t kMaxMessageBytes = 4000;

Result<std::string> randomID() {
  auto bytes = platform::randomBytes(16);
  if (!bytes) return Error("could not make a request identifier");
  // The 16 bytes become 32 hex digits, so a generated identifier is 36 characters long.
  return "cli-" + hexLower(*bytes);
}

bool validAgent(std::string_view agent) {
  // The refused characters are those that separate path, query and fragment in a URL; other
  // characters pass.
  return !agent.empty() && agent.find_first_of("/?#\\") == std::string::npos;
}

// The client for the selected origin and credential; every agent command
// needs a credential.
Result<Client> selectedClient(const Invocation& call) {
  auto cfg = resolveClientConfig(call.options.apiKey, call.options.url);
  if (!cfg) return cfg.error();
  // Checked before the client is built, so a missing credential is reported ahead of a missing
  // --agent or a bad --timeout.
  if (cfg->Token.empty()) {
    return Error("run kavlin-agent login or auth login, or supply an API Key");
  }
  return newClient(cfg->URL, cfg->Token);
}

// selectedClient, for the commands about one agent: --agent and --timeout
// checked too.
Result<Client> agentClient(const Invocation& call) {
  auto client = selectedClient(call);
  if (!client) return client;
  const Options& o = call.options;
  if (!validAgent(o.agent)) return Error("provide --agent");
  // Applies to the commands that do not wait as well: a --timeout of 0 fails request even though
  // nothing there uses it.
  if (o.timeout < 1 || o.timeout > 86400) {
    // The literal is split because a hex escape takes every hex digit after it: joined, \x93 would
    // swallow 86400.
    return Error(
        "timeout must be 1\xE2\x80\x93"
        "86400 seconds");
  }
  return client;
}

// Watches the request until it ends; the wait is bounded by --timeout from
// now, so for run-now it starts once the submission has been answered.
Result<ExitCode> follow(const Invocation& call, const Client& client,
                        const FollowPlan& plan) {
  const Options& o = call.options;
  auto waiting =
      Context::withTimeout(call.ctx, std::chrono::seconds(o.timeout));
  // The lambda bounds the lives of printer and source: both are destroyed before the result is
  // looked at and before the notice below goes to call.err.
  Result<void> r = [&] {
    FollowPrinter printer(o.jsonl, call.out, call.err);
    ClientFollowSource source(client, o.agent);
    return followEvents(waiting, source, plan, printer);
  }();
  // Success is tested before the deadline, so a request that ends just as time runs out still
  // gives kOK. Any error found once the context is done counts as the wait ending, not as a
  // failure.
  if (r) return ExitCode::kOK;
  if (waiting->done()) {
    call.err.write("Waiting ended; request " + plan.requestID +
                   " continues. Resume with events.\n");
    return ExitCode::kStillWaiting;
  }
  return r.error();
}

Result<ExitCode> listAgents(const Invocation& call) {
  auto client = selectedClient(call);
  if (!client) return client.error();
  // Both flags give the same output here: the service's answer on one line, without the table
  // below.
  if (call.options.json || call.options.jsonl) {
    auto answer = api::listAgentsText(call.ctx, *client);
    if (!answer) return answer.error();
    answer->writeLine(call.out);
    return ExitCode::kOK;
  }
  auto answer = api::listAgents(call.ctx, *client);
  if (!answer) return answer.error();
  const Json* agents = getMember(*answer, "agents");
  // An answer without an agents array prints nothing and still counts as success.
  if (!agents || !agents->isArray()) return ExitCode::kOK;
  static const Json kNull;
  for (const Json& a : *agents) {
    auto field = [&](const char* key) {
      const Json* m = getMember(a, key);
      // An absent member is rendered as JSON null would be, so each row keeps its three
      // tab-separated columns.
      return plainText(m ? *m : kNull);
    };
    writeServiceText(call.out, field("id") + "\t" + field("name") + "\t" +
                                   field("mission_state") + "\n");
  }
  return ExitCode::kOK;
}

// Everything local is checked first, then the identifier is announced, then the request is sent;
// following starts only after the service has accepted it.
Result<ExitCode> runNow(const Invocation& call) {
  auto client = agentClient(call);
  if (!client) return client.error();
  const Options& o = call.options;
  std::string requestID = o.requestId;
  if (requestID.empty()) {
    auto id = randomID();
    if (!id) return id.error();
    requestID = std::move(*id);
  }
  // Trimming serves the check alone: a message of nothing but white space is refused, and white
  // space around the text does not count towards the limit. The message itself is sent as given.
  std::string_view trimmed = trimSpace(o.message);
  if (trimmed.empty() || trimmed.size() > kMaxMessageBytes) {
    return Error("provide --message, at most 4000 UTF-8 bytes");
  }
  // Written before the call, so that the identifier is known even if the answer never arrives and
  // can be given to request or events. With --jsonl it is a JSON line on call.out; otherwise it
  // goes to call.err, which leaves call.out with just the answer under --json.
  if (o.jsonl) {
    writeJSONLine(call.out, Json{{"agent_id", o.agent},
                                 {"request_id", requestID},
                                 {"type", "submission"}});
  } else {
    call.err.write("request_id: " + requestID + "\n");
  }
  auto answer = api::runNow(call.ctx, *client, {o.agent, o.message, requestID});
  if (!answer) return answer.error();
  if (o.jsonl || o.json) {
    writeJSONLine(call.out, answer->answer);
  } else {
    call.out.write("Run Now accepted: " + requestID + "\n");
  }
  if (!o.follow) return ExitCode::kOK;
  // --after wins over the cursor the service handed back.
  return follow(call, *client,
                {requestID, o.after.empty() ? answer->cursor : o.after});
}

Result<ExitCode> events(const Invocation& call) {
  auto client = agentClient(call);
  if (!client) return client.error();
  const Options& o = call.options;
  // Unlike request, events accepts an empty --request-id, and the plan then carries it empty.
  // Without --follow a single page is fetched and --timeout does not bound the call.
  if (o.follow) return follow(call, *client, {o.requestId, o.after});
  auto answer =
      api::eventPage(call.ctx, *client, {o.agent, o.after, o.requestId});
  if (!answer) return answer.error();
  answer->writeLine(call.out);
  return ExitCode::kOK;
}

Result<ExitCode> request(const Invocation& call) {
  auto client = agentClient(call);
  if (!client) return client.error();
  const Options& o = call.options;
  if (o.requestId.empty()) return Error("provide --request-id");
  auto answer = api::receiptText(call.ctx, *client, o.agent, o.requestId);
  if (!answer) return answer.error();
  answer->writeLine(call.out);
  return ExitCode::kOK;
}

}  // namespace

// The functions above return their errors without printing them; these entry points pass the
// result to exitCodeOf together with call.err, so a new command should do the same.
ExitCode runAgents(const Invocation& call) {
  return exitCodeOf(call.err, listAgents(call));
}

ExitCode runRunNow(const Invocation& call) {
  return exitCodeOf(call.err, runNow(call));
}

ExitCode runEvents(const Invocation& call) {
  return exitCodeOf(call.err, events(call));
}

ExitCode runRequest(const Invocation& call) {
  return exitCodeOf(call.err, request(call));
}

}  // namespace kavlin
