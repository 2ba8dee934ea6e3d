// The service API calls against a loopback service: the exact paths and
// queries each call sends for identifiers that need escaping, the records
// read from answers, and the rule for which errors are worth another try.
#include "service/api.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "fake_service.h"

namespace kavlin {
namespace {

using testing_kavlin::FakeService;
using testing_kavlin::makeReply;
using testing_kavlin::Recorded;
using testing_kavlin::StreamWriter;

const std::string kToken =
    "oka.0123456789abcdef0123456789abcdef."
    "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// An agent identifier and a request identifier with every kind of byte the
// escaping must handle: separators of the path and query, "%", a space,
// the kept punctuation and a two-byte UTF-8 character.
const std::string kAgent = "a b/c?d#%\xC3\xA9-_.~$&+:=@";
// The separators "/", "?" and "#", the percent sign and the space are escaped, and the two-byte
// character becomes one escape per byte, %C3%A9. The punctuation after it goes through unchanged.
const std::string kAgentPath =
    "/api/v1/agents/a%20b%2Fc%3Fd%23%25%C3%A9-_.~$&+:=@";
const std::string kRequest = "r&1 x+y=z/~";
// As a path segment the identifier keeps its "&", "+" and "=". The same identifier in a query is
// r%261+x%2By%3Dz%2F~, where those three are escaped and the space is a plus, so the two encoders
// can't be swapped.
const std::string kRequestSegment = "r&1%20x+y=z%2F~";

TEST(API, EveryAgentCallSendsItsPathWithIdentifiersEscaped) {
  struct Case {
    const char* name;
    std::string method;
    std::string path;   // raw, as received
    std::string query;  // raw
    bool stream;
    // Reports whether the call succeeded. This signature passes const references, and the generic
    // lambdas below take their types from it.
    std::function<bool(const ContextPtr&, const Client&)> call;
  };
  // An empty cursor or request identifier leaves its parameter out altogether: {kAgent, "", "r"}
  // sends "request_id=r" and no "after=". When both are present, "after" comes first, and the
  // query is compared as a whole, so that order is fixed.
  const std::vector<Case> cases = {
      {"list agents", "GET", "/api/v1/agents", "", false,
       [](auto& ctx, auto& c) { return api::listAgents(ctx, c).has_value(); }},
      {"run now", "POST", kAgentPath + "/run-now", "", false,
       [](auto& ctx, auto& c) {
         return api::runNow(ctx, c, {kAgent, "hi", kRequest}).has_value();
       }},
      {"receipt", "GET", kAgentPath + "/requests/" + kRequestSegment, "", false,
       [](auto& ctx, auto& c) {
         return api::receipt(ctx, c, kAgent, kRequest).has_value();
       }},
      {"snapshot", "GET", kAgentPath + "/snapshot", "", false,
       [](auto& ctx, auto& c) {
         return api::snapshot(ctx, c, kAgent).has_value();
       }},
      {"event page, both", "GET", kAgentPath + "/events",
       "after=c+1%2B%26%3D&request_id=r%261+x%2By%3Dz%2F~", false,
       [](auto& ctx, auto& c) {
         return api::eventPage(ctx, c, {kAgent, "c 1+&=", kRequest})
             .has_value();
       }},
      {"event page, request only", "GET", kAgentPath + "/events",
       "request_id=r", false,
       [](auto& ctx, auto& c) {
         return api::eventPage(ctx, c, {kAgent, "", "r"}).has_value();
       }},
      {"event stream, cursor only", "GET", kAgentPath + "/events", "after=x~y",
       true,
       [](auto& ctx, auto& c) {
         auto s = api::eventStream(ctx, c, {kAgent, "x~y", ""});
         return s.has_value() && (*s)->status() == 200;
       }},
  };
  for (const Case& c : cases) {
    // A new service for each case keeps the count of one request below about this call alone.
    FakeService svc;
    if (c.stream) {
      svc.onStream(c.method, c.path,
                   [](const Recorded&, StreamWriter& w) { w.write("\n"); });
    } else {
      // An empty object is enough for each of these calls to succeed: absent members are not
      // errors here.
      svc.onReply(c.method, c.path, makeReply(200, "{}"));
    }
    Client client = newClient(svc.origin(), kToken);
    EXPECT_TRUE(c.call(Context::background(), client)) << c.name;
    auto reqs = svc.requests();
    ASSERT_EQ(reqs.size(), 1u) << c.name;
    EXPECT_EQ(reqs[0].method, c.method) << c.name;
    EXPECT_EQ(reqs[0].path, c.path) << c.name;
    EXPECT_EQ(reqs[0].query, c.query) << c.name;
    EXPECT_EQ(reqs[0].header("authorization"), "Bearer " + kToken) << c.name;
    // The Accept header is what tells the event stream from the event page, since both use the
    // same path and method.
    EXPECT_EQ(reqs[0].header("accept"),
              c.stream ? "text/event-stream" : "application/json")
        << c.name;
  }
}

TEST(API, RunNowSendsItsBodyAndTakesATextCursorOnly) {
  struct Case {
    const char* answer;
    std::string cursor;
  };
  // A cursor that isn't text reads as empty instead of failing the call, and so does an answer of
  // null. The run has already been accepted with 202 by then, so reporting an error would mislead
  // the user.
  for (const Case& c :
       {Case{R"({"cursor":"c9","x":1})", "c9"}, Case{R"({"cursor":5})", ""},
        Case{"{}", ""}, Case{"null", ""}}) {
    FakeService svc;
    svc.onReply("POST", "/api/v1/agents/a/run-now", makeReply(202, c.answer));
    auto got = api::runNow(Context::background(),
                           newClient(svc.origin(), kToken), {"a", "m", "r1"});
    ASSERT_TRUE(got) << c.answer;
    EXPECT_EQ(got->cursor, c.cursor) << c.answer;
    EXPECT_EQ(svc.requests().at(0).body,
              R"({"message":"m","request_id":"r1"})");
  }
}

TEST(API, DeviceCallsNeverCarryACredential) {
  FakeService svc;
  const std::string code(64, 'a');
  // The verification link is built from the service's own origin because a link to another origin
  // is refused, as the next test shows.
  svc.onReply("POST", "/api/v1/auth/device",
              makeReply(200, R"({"device_code":")" + code +
                                 R"(","user_code":"ABCD-2345",)"
                                 R"("verification_uri":")" +
                                 svc.origin() +
                                 R"(/device","expires_in":600,"interval":5})"));
  svc.onReply("POST", "/api/v1/auth/device/token",
              makeReply(200, R"({"access_token":"t","credential":)"
                             R"({"id":"c1","secret":"s","scopes":["x"]}})"));
  // Both device calls take a bare origin instead of a Client, so they have no token to send.
  auto grant =
      api::startDeviceLogin(Context::background(), svc.origin(), "host-1");
  ASSERT_TRUE(grant) << grant.error().message();
  EXPECT_EQ(grant->deviceCode, code);
  EXPECT_EQ(grant->interval, 5);
  auto token = api::pollDeviceToken(Context::background(), svc.origin(), code);
  ASSERT_TRUE(token) << token.error().message();
  // The credential object arrives with a "secret" member, which must be gone from the result.
  EXPECT_EQ(token->accessToken, "t");
  // Only the members that may be shown survive.
  EXPECT_EQ(encodeJSON(token->credential), R"({"id":"c1","scopes":["x"]})");

  auto reqs = svc.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].body,
            R"({"client":"kavlin-agent-cli","hostname":"host-1"})");
  EXPECT_EQ(reqs[1].body, R"({"device_code":")" + code + R"("})");
  for (const Recorded& r : reqs) EXPECT_FALSE(r.hasHeader("authorization"));
}

// Apart from the link, the answer has the same form as the accepted one in the test before, so the
// foreign origin is the one thing that can cause the refusal.
TEST(API, AnUntrustworthyGrantIsRefused) {
  FakeService svc;
  // A verification link on another origin.
  svc.onReply(
      "POST", "/api/v1/auth/device",
      makeReply(200, R"({"device_code":")" + std::string(64, 'a') +
                         R"(","user_code":"ABCD-2345",)"
                         R"("verification_uri":"https://elsewhere.example/d",)"
                         R"("expires_in":600,"interval":5})"));
  auto grant = api::startDeviceLogin(Context::background(), svc.origin(), "h");
  ASSERT_FALSE(grant);
  EXPECT_EQ(grant.error().message(), "invalid device authorization response");
}

TEST(API, UserCodesAreTwoGroupsOfFourUnambiguousCharacters) {
  struct Case {
    // A std::string, not a C string, so that a case can hold a NUL byte.
    std::string code;
    bool valid;
  };
  // "@", "[" and ":" are the ASCII neighbours of "A", "Z" and "9", so they catch a range check
  // that is off by one. I, O, 0 and 1 are refused as easily confused. The last case gives its
  // length, 9, so that the NUL counts: cut short at the NUL it would be refused for its length and
  // prove nothing. Its literal is split because "\0" followed by 5 would be read as one octal
  // escape.
  const Case cases[] = {
      {"ABCD-2345", true},
      {"AHJN-PZ29", true},
      {"ZZZZ-9999", true},
      {"abcd-2345", false},
      {"ABCI-2345", false},
      {"ABCO-2345", false},
      {"ABC1-2345", false},
      {"ABC0-2345", false},
      {"ABC@-2345", false},
      {"ABC[-2345", false},
      {"ABC:-2345", false},
      {"ABCD2345", false},
      {"ABCD_2345", false},
      {"ABCD-234", false},
      {"ABCD-23456", false},
      {"ABCDE-2345", false},
      {"-ABCD2345", false},
      {"", false},
      {"ABCD-2345\n", false},
      {std::string("ABCD-23\0"
                   "5",
                   9),
       false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(api::validUserCode(c.code), c.valid) << c.code;
  }
}

TEST(API, MeAndRevokeReadTheirAnswers) {
  FakeService svc;
  svc.onReply("GET", "/api/v1/auth/me",
              makeReply(200, R"({"authenticated":"true","credential":)"
                             R"({"name":"n","token":"x"}})"));
  auto me = api::me(Context::background(), newClient(svc.origin(), kToken));
  ASSERT_TRUE(me) << me.error().message();
  // The service sent the text "true" here, which must not pass for a login.
  EXPECT_FALSE(me->authenticated);  // only a JSON true counts
  EXPECT_TRUE(me->accountName.isNull());
  EXPECT_EQ(encodeJSON(me->credential), R"({"name":"n"})");

  struct Case {
    int status;
    const char* body;
    api::Revocation want;
  };
  // The status alone decides: 200 counts as confirmed even though its body isn't JSON. A 401 means
  // the credential no longer works, so there is nothing left to revoke, and it is told apart from
  // a real failure.
  for (const Case& c : {Case{204, "", api::Revocation::kConfirmed},
                        Case{200, "not json", api::Revocation::kConfirmed},
                        Case{401, "{}", api::Revocation::kAlreadyInvalid},
                        Case{403, "{}", api::Revocation::kFailed},
                        Case{503, "{}", api::Revocation::kFailed}}) {
    svc.onReply("POST", "/api/v1/auth/revoke", makeReply(c.status, c.body));
    EXPECT_EQ(
        api::revoke(Context::background(), newClient(svc.origin(), kToken)),
        c.want)
        << c.status;
  }
}

TEST(API, OnlyTimeoutsThrottlingAndServerErrorsAreWorthAnotherTry) {
  struct Case {
    int64_t status;
    bool retry;
  };
  // The values sit on both sides of each boundary: 407 and 409 around 408, 428 and 430 around 429,
  // and 499/500 and 599/600 at the ends of the server error range.
  const Case cases[] = {{301, false}, {400, false}, {401, false}, {404, false},
                        {407, false}, {408, true},  {409, false}, {428, false},
                        {429, true},  {430, false}, {499, false}, {500, true},
                        {503, true},  {599, true},  {600, false}};
  for (const Case& c : cases) {
    APIError e;
    e.Status = c.status;
    // The same code is set in every case, including those that must not be retried, so a rule that
    // trusted the code's wording over the status would fail.
    e.Code = "temporarily_unavailable";
    EXPECT_EQ(retryable(e), c.retry) << c.status;
  }
}

}  // namespace
}  // namespace kavlin
