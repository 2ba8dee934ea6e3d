// agents, run-now, events and request through the real binary against a
// scripted loopback service.
#include <gtest/gtest.h>

#include <regex>

#include "fake_service.h"
#include "harness.h"

namespace testing_kavlin {
namespace {

// Each test builds its own Env, so it starts with a fresh home directory and a service that has
// recorded nothing. The exact request counts asserted below rely on that.
struct Env {
  TempDir home;
  FakeService service;

  // The key reaches the program through its environment, so erasing that one variable is enough to
  // run it as a user who has none.
  RunOptions opts(bool withKey = true) const {
    RunOptions o = againstService(service.origin(), home);
    if (!withKey) o.env.erase("KAVLIN_AGENT_API_KEY");
    return o;
  }
  RunResult run(const std::vector<std::string>& args,
                bool withKey = true) const {
    return runProgram(args, opts(withKey));
  }
};

TEST(AgentCommands, ChecksComeInOrderAndSendNothing) {
  Env e;
  struct Case {
    std::vector<std::string> args;
    bool withKey;
    const char* err;
  };
  const char* kNoKey =
      "run kavlin-agent login or auth login, or supply an API Key\n";
  const char* kAgent = "provide --agent\n";
  // The bytes E2 80 93 are an en dash in UTF-8. The literal is split after them because a hex
  // escape takes in every hex digit that follows: joined up, the 86400 would be read as part of
  // the last escape.
  const char* kTimeout =
      "timeout must be 1\xE2\x80\x93"
      "86400 seconds\n";
  // Most rows break more than one rule, and the expected text shows which check comes first: the
  // key, then the agent, then the timeout, then the command's own options. For example, "request
  // --agent a --timeout 0" also lacks a request identifier but must report the timeout. The blank
  // message mixes ASCII whitespace with U+3000 (E3 80 80), so trimming has to know Unicode spaces
  // too.
  const std::vector<Case> cases = {
      {{"run-now"}, false, kNoKey},
      {{"agents"}, false, kNoKey},
      {{"run-now", "--message", "hi"}, true, kAgent},
      {{"request", "--agent", "a/b"}, true, kAgent},
      {{"events", "--agent", "a?b"}, true, kAgent},
      {{"events", "--agent", "a#b"}, true, kAgent},
      {{"events", "--agent", "a\\b"}, true, kAgent},
      {{"request", "--agent", "a", "--timeout", "0"}, true, kTimeout},
      {{"events", "--agent", "a", "--timeout", "-5"}, true, kTimeout},
      {{"run-now", "--agent", "a", "--timeout", "86401"}, true, kTimeout},
      {{"request", "--agent", "a"}, true, "provide --request-id\n"},
      {{"run-now", "--agent", "a"},
       true,
       "provide --message, at most 4000 UTF-8 bytes\n"},
      {{"run-now", "--agent", "a", "--message", " \t\xE3\x80\x80\n"},
       true,
       "provide --message, at most 4000 UTF-8 bytes\n"},
      {{"run-now", "--agent", "a", "--message", std::string(4001, 'x')},
       true,
       "provide --message, at most 4000 UTF-8 bytes\n"},
      {{"agents", "--api-key", "oka.bad.key"},
       true,
       "invalid client access credential format\n"},
  };
  for (const auto& c : cases) {
    auto r = e.run(c.args, c.withKey);
    EXPECT_EQ(r.exitCode, 2) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.err, c.err) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.out, "");
  }
  // One service serves the whole table, so this single check proves that no row got as far as the
  // network.
  EXPECT_TRUE(e.service.requests().empty());
}

// The wait's bounds are accepted themselves, in every form of integer.
TEST(AgentCommands, TimeoutBoundsAreAccepted) {
  Env e;
  e.service.onReply("GET", "/api/v1/agents/a/requests/r",
                    makeReply(200, R"({"request":{"state":"running"}})"));
  // 0x15180 is 86400 in hexadecimal: 65536 + 20480 + 256 + 128.
  for (const char* timeout : {"1", "86400", "0x15180"}) {
    auto r = e.run(
        {"request", "--agent", "a", "--request-id", "r", "--timeout", timeout});
    EXPECT_EQ(r.exitCode, 0) << timeout << ": " << r.err;
    EXPECT_EQ(r.out, "{\"request\":{\"state\":\"running\"}}\n") << timeout;
  }
  // Three runs make three requests: a state of "running" is printed as it is and not asked for
  // again, even with time left to wait.
  EXPECT_EQ(e.service.requests().size(), 3u);
}

TEST(AgentCommands, AgentsListingAndJSON) {
  Env e;
  // The entries are uneven on purpose: a missing name, a number as state, an entry that is no
  // object, and a list as name. None of them may fail the listing.
  e.service.onReply(
      "GET", "/api/v1/agents",
      makeReply(
          200,
          R"({"agents":[{"id":"a1","name":"One","mission_state":"idle"},)"
          R"({"id":"a2","mission_state":1000000},7,)"
          R"({"id":"<x>","name":["p",true],"mission_state":null}],"n":1e21})"));
  auto plain = e.run({"agents"});
  EXPECT_EQ(plain.exitCode, 0) << plain.err;
  // Absent and null members both print as <nil>, and the bare 7 still gets a line of three. The
  // number 1000000 turns into 1e+06 here, while the JSON output below keeps it as an integer.
  EXPECT_EQ(plain.out,
            "a1\tOne\tidle\na2\t<nil>\t1e+06\n<nil>\t<nil>\t<nil>\n"
            "<x>\t[p true]\t<nil>\n");
  auto json = e.run({"agents", "--json"});
  EXPECT_EQ(json.exitCode, 0);
  EXPECT_EQ(json.out,
            "{\"agents\":[{\"id\":\"a1\",\"mission_state\":\"idle\",\"name\":"
            "\"One\"},{\"id\":\"a2\",\"mission_state\":1000000},7,{\"id\":"
            "\"\\u003cx\\u003e\",\"mission_state\":null,\"name\":[\"p\",true]}"
            "],\"n\":1e+21}\n");
  auto reqs = e.service.requestsTo("/api/v1/agents");
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].header("authorization"), "Bearer " + kTestKey);

  // This replaces the earlier answer for the same path. An answer without an "agents" member
  // counts as an empty list, not as an error.
  e.service.onReply("GET", "/api/v1/agents", makeReply(200, R"({"x":1})"));
  auto none = e.run({"agents"});
  EXPECT_EQ(none.exitCode, 0);
  EXPECT_EQ(none.out, "");
}

TEST(AgentCommands, RunNowAnnouncesSendsAndReports) {
  Env e;
  e.service.onReply("POST", "/api/v1/agents/a%20b/run-now",
                    makeReply(200, R"({"cursor":"c9","ok":true})"));
  // Plain: identifier on stderr, acceptance on stdout; message sent untrimmed.
  auto r = e.run({"run-now", "--agent", "a b", "--message", "  hi  "});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::smatch m;
  // regex_match has to cover all of stderr, so any extra line fails here. The group captures the
  // generated identifier for the comparisons that follow.
  ASSERT_TRUE(std::regex_match(r.err, m,
                               std::regex("request_id: (cli-[0-9a-f]{32})\n")))
      << r.err;
  const std::string id = m[1];
  EXPECT_EQ(r.out, "Run Now accepted: " + id + "\n");
  auto reqs = e.service.requests();
  ASSERT_EQ(reqs.size(), 1u);
  // The identifier sent must be the one announced, because it is what the user later passes to the
  // request command to find this run.
  EXPECT_EQ(reqs[0].body,
            "{\"message\":\"  hi  \",\"request_id\":\"" + id + "\"}");

  // A second run makes a different identifier.
  auto again = e.run({"run-now", "--agent", "a b", "--message", "hi"});
  // Both runs write just the identifier line to stderr, so comparing the whole text compares the
  // identifiers.
  EXPECT_NE(again.err, r.err);

  // --jsonl: submission line then the answer, nothing on stderr.
  auto jl = e.run({"run-now", "--agent", "a b", "--message", "m",
                   "--request-id", "R1", "--jsonl"});
  EXPECT_EQ(jl.exitCode, 0);
  EXPECT_EQ(jl.out,
            "{\"agent_id\":\"a b\",\"request_id\":\"R1\",\"type\":"
            "\"submission\"}\n{\"cursor\":\"c9\",\"ok\":true}\n");
  EXPECT_EQ(jl.err, "");

  // --json: identifier line on stderr, answer object on stdout.
  auto js = e.run({"run-now", "--agent", "a b", "--message", "m",
                   "--request-id", "R2", "--json"});
  EXPECT_EQ(js.exitCode, 0);
  EXPECT_EQ(js.err, "request_id: R2\n");
  EXPECT_EQ(js.out, "{\"cursor\":\"c9\",\"ok\":true}\n");

  // A 4000-byte message with surrounding spaces passes.
  auto big = e.run({"run-now", "--agent", "a b", "--message",
                    " " + std::string(4000, 'y') + " "});
  // The argument is 4002 bytes long, yet it passes, while 4001 letters were refused above: the
  // limit is counted after trimming, although the text is sent untrimmed.
  EXPECT_EQ(big.exitCode, 0) << big.err;
}

TEST(AgentCommands, ServiceFailuresGoThroughTheFailurePath) {
  Env e;
  e.service.onReply(
      "POST", "/api/v1/agents/a/run-now",
      makeReply(409, R"({"error":"request_conflict","message":"no"})"));
  auto r =
      e.run({"run-now", "--agent", "a", "--message", "m", "--request-id", "R"});
  EXPECT_EQ(r.exitCode, 2);
  // The identifier is printed before the request goes out, so the user still has it after a
  // failure. The service's own message "no" is not shown; the text after the code is the status's
  // standard phrase.
  EXPECT_EQ(r.err, "request_id: R\nrequest_conflict: Conflict\n");
  EXPECT_EQ(r.out, "");

  // Unreachable service.
  RunOptions o = e.opts();
  // Nothing is expected to listen on port 1, so the connection is refused at once.
  o.env["KAVLIN_AGENT_URL"] = "http://127.0.0.1:1";
  auto u = runProgram({"agents"}, o);
  EXPECT_EQ(u.exitCode, 2);
  EXPECT_EQ(u.err,
            "web service unreachable; keep the request identifier and retry "
            "reading\n");
}

TEST(AgentCommands, RequestAndEventsPrintJSONAndEscapePaths) {
  Env e;
  e.service.onReply("GET", "/api/v1/agents/x%3By/requests/r%2F1",
                    makeReply(200, R"({"request":{"state":"completed"}})"));
  auto r = e.run({"request", "--agent", "x;y", "--request-id", "r/1"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "{\"request\":{\"state\":\"completed\"}}\n");

  // Colon, equals and plus stay literal in a path segment, unlike the semicolon and slash above.
  e.service.onReply("GET", "/api/v1/agents/a:b=c+d/events",
                    makeReply(200, R"({"events":[]})"));
  auto ev = e.run({"events", "--agent", "a:b=c+d", "--after", "c 1",
                   "--request-id", "q&r"});
  EXPECT_EQ(ev.exitCode, 0) << ev.err;
  EXPECT_EQ(ev.out, "{\"events\":[]}\n");
  auto reqs = e.service.requestsTo("/api/v1/agents/a:b=c+d/events");
  ASSERT_EQ(reqs.size(), 1u);
  // In the query a space becomes "+" and "&" becomes %26. Searching for each part leaves the order
  // of the parameters open here.
  EXPECT_NE(reqs[0].query.find("after=c+1"), std::string::npos)
      << reqs[0].query;
  EXPECT_NE(reqs[0].query.find("request_id=q%26r"), std::string::npos)
      << reqs[0].query;
}

// A service that echoes the credential with its dots spelled as JSON escapes:
// the answers printed whole show the marker, never the credential.
TEST(AgentCommands, AnEscapedCredentialInAnAnswerPrintedWholeIsRedacted) {
  Env e;
  std::string escaped = kTestKey;
  // The loop ends because the replacement text contains no dot, so each pass removes one.
  for (size_t at; (at = escaped.find('.')) != std::string::npos;)
    escaped.replace(at, 1, "\\u002e");
  const std::string echo = "{\"echo\":\"" + escaped + "\"}";
  e.service.onReply("GET", "/api/v1/agents", makeReply(200, echo));
  e.service.onReply("GET", "/api/v1/agents/a/requests/r1",
                    makeReply(200, echo));
  e.service.onReply("GET", "/api/v1/agents/a/events", makeReply(200, echo));
  const std::vector<std::vector<std::string>> commands = {
      {"agents", "--json"},
      {"request", "--agent", "a", "--request-id", "r1"},
      {"events", "--agent", "a"},
  };
  for (const auto& args : commands) {
    RunResult r = e.run(args);
    EXPECT_EQ(r.exitCode, 0) << args[0] << ": " << r.err;
    // A search of the raw answer would miss the credential, since its dots appear there only as
    // escapes. It becomes visible once the JSON is decoded, so redaction has to work on the
    // decoded text.
    EXPECT_EQ(r.out, "{\"echo\":\"[credential]\"}\n") << args[0];
  }
}

}  // namespace
}  // namespace testing_kavlin
