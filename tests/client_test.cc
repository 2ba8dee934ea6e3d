// The service client against a real loopback server: what goes on the wire,
// how answers turn into values and errors, and how fast a cancelled or
// timed-out exchange lets go.
#include "service/client.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstdlib>
#include <optional>
#include <thread>

#include "fake_service.h"
#include "harness.h"
#include "service/api_error.h"

namespace kavlin {
namespace {

using std::chrono::milliseconds;
using testing_kavlin::Connections;
using testing_kavlin::FakeService;
using testing_kavlin::kSchedulingMargin;
using testing_kavlin::makeReply;
using testing_kavlin::Recorded;
using testing_kavlin::Reply;
using testing_kavlin::SilentPort;
using testing_kavlin::StreamWriter;

// The two dots matter: the redaction test spells them as JSON escapes to get a second form of the
// same credential.
constexpr const char* kToken = "oka_abc.def123.ghi456";
// 16777216 bytes, the largest JSON answer the client is expected to take; one byte more must be
// refused.
constexpr size_t kMiB16 = 16u * 1024 * 1024;

// A JSON object of exactly `size` bytes: {"pad":"xxx..."}.
std::string objectOfSize(size_t size) {
  // The opening takes 8 bytes and the closing 2, so the padding is size - 10: a size of 1000 gives
  // 990 times 'x'. A size below 10 would wrap the unsigned subtraction around and ask append for a
  // huge count.
  std::string s = "{\"pad\":\"";
  s.append(size - s.size() - 2, 'x');
  s += "\"}";
  return s;
}

// The order of the fields matters: svc is built first because client takes its origin, and is
// destroyed last, so the service outlives the client that talks to it. A test that needs
// cancelling, another credential or another origin builds its own context or client.
class ClientTest : public ::testing::Test {
 protected:
  FakeService svc;
  Client client = newClient(svc.origin(), kToken);
  ContextPtr ctx = Context::background();
};

// Three exchanges run one after another, so their places in the recorded list are known: the POST,
// the GET without a credential, then the stream.
TEST_F(ClientTest, SendsOnlyTheChosenHeadersAndTheEncodedBody) {
  // The escaped slash has to reach the service as %2F. Decoded on the way, it would split the
  // agent's name into two path segments and miss this route.
  svc.onReply("POST", "/api/v1/agents/a%2Fb/run-now",
              makeReply(202, R"({"cursor":"c1"})"));
  svc.onReply("GET", "/api/v1/agents", makeReply(200, R"({"agents":[]})"));
  svc.onStream("GET", "/api/v1/agents/a/events",
               [](const Recorded&, StreamWriter& w) { w.write("\n"); });

  auto posted =
      client.json(ctx, "POST", "/api/v1/agents/a%2Fb/run-now",
                  Json{{"request_id", "r1"}, {"message", "<hi> & bye"}});
  ASSERT_TRUE(posted) << posted.error().message();
  EXPECT_EQ(getString(*posted, "cursor"), "c1");
  ASSERT_TRUE(newClient(svc.origin(), "").json(ctx, "GET", "/api/v1/agents"));
  // The bare '?' at the end stands for an empty query: the route without it must still match, and
  // the recorded query is empty.
  auto stream =
      client.request(ctx, {"GET", "/api/v1/agents/a/events?", std::nullopt,
                           /*stream=*/true});
  ASSERT_TRUE(stream);
  stream.value()->close();

  auto reqs = svc.requests();
  ASSERT_EQ(reqs.size(), 3u);
  const Recorded& post = reqs[0];
  EXPECT_EQ(post.method, "POST");
  EXPECT_EQ(post.path, "/api/v1/agents/a%2Fb/run-now");
  EXPECT_EQ(post.body,
            R"({"message":"\u003chi\u003e \u0026 bye","request_id":"r1"})");
  EXPECT_EQ(post.header("authorization"), std::string("Bearer ") + kToken);
  EXPECT_EQ(post.header("content-type"), "application/json");
  // HTTP libraries often add an Accept header of their own. The count shows that the chosen value
  // replaced it rather than joining it.
  EXPECT_EQ(post.headerCount("accept"), 1u);
  EXPECT_EQ(post.header("accept"), "application/json");
  EXPECT_FALSE(post.hasHeader("expect"));

  const Recorded& get = reqs[1];
  EXPECT_TRUE(get.body.empty());
  EXPECT_FALSE(get.hasHeader("authorization"));
  EXPECT_FALSE(get.hasHeader("content-type"));
  EXPECT_FALSE(get.hasHeader("cookie"));

  const Recorded& events = reqs[2];
  EXPECT_EQ(events.query, "");
  EXPECT_EQ(events.headerCount("accept"), 1u);
  EXPECT_EQ(events.header("accept"), "text/event-stream");

  // Nothing the program did not choose, apart from what HTTP itself needs.
  for (const Recorded& r : reqs) {
    // This is a closed list: a User-Agent or Accept-Encoding header that a library adds by itself
    // would fail here, and so would a new header of the client's until it is named here.
    for (const auto& [name, value] : r.headerList) {
      EXPECT_TRUE(name == "host" || name == "accept" ||
                  name == "authorization" || name == "content-type" ||
                  name == "content-length")
          << name << ": " << value;
    }
  }
}

// An empty object is still a body, unlike the absent one of a GET: it has to go out as {} and with
// its content type.
TEST_F(ClientTest, PostWithEmptyObjectSendsTwoBytes) {
  svc.onReply("POST", "/api/v1/auth/revoke", makeReply(200, "{}"));
  ASSERT_TRUE(client.json(ctx, "POST", "/api/v1/auth/revoke", Json::object()));
  auto r = svc.requests().at(0);
  EXPECT_EQ(r.body, "{}");
  EXPECT_EQ(r.header("content-type"), "application/json");
}

TEST_F(ClientTest, NonSuccessAnswersBecomeAPIErrors) {
  // An empty retryAfter means that the header is not sent. text is the whole message, made of the
  // code, a colon, a space and the reason phrase; retry is the wait in seconds, 0 when there is
  // none to use.
  struct Case {
    int status;
    std::string body;
    std::string retryAfter;
    std::string text;
    int64_t retry;
  };
  // A code that is not on the allow list, such as database_on_fire, or one that is not a string
  // gives way to http_ and the status, and the service's own message text is left out. The member
  // name matches in any case, yet where "Error" and "error" both appear, the exactly spelled one
  // counts here. For Retry-After, 600 is kept but 601 becomes 0; "+5" and " 7 " are read as 5 and
  // 7; a negative number, a date and "--5" give 0.
  const std::vector<Case> cases = {
      {404, R"({"error":"unknown_agent","message":"secret detail"})", "",
       "unknown_agent: Not Found", 0},
      {500, R"({"error":"database_on_fire"})", "",
       "http_500: Internal Server Error", 0},
      {503, "<html><body>Bad gateway</body></html>", "30",
       "http_503: Service Unavailable", 30},
      {429, R"({"ERROR":"slow_down"})", "600", "slow_down: Too Many Requests",
       600},
      {400, R"({"Error":"slow_down","error":"expired_token"})", "601",
       "expired_token: Bad Request", 0},
      {401, R"({"error":"invalid_token"} trailing garbage)", "-1",
       "invalid_token: Unauthorized", 0},
      {409, R"({"error":7})", "Wed, 21 Oct 2015 07:28:00 GMT",
       "http_409: Conflict", 0},
      {404, R"(["not_found"])", "+5", "http_404: Not Found", 5},
      {404, "", "--5", "http_404: Not Found", 0},
      {404, "", " 7 ", "http_404: Not Found", 7},
      {599, "", "", "http_599: ", 0},
      {302, "", "", "http_302: Found", 0},
  };
  for (const Case& c : cases) {
    Reply r = makeReply(c.status, c.body);
    if (!c.retryAfter.empty())
      r.headers.emplace_back("Retry-After", c.retryAfter);
    if (c.status == 302) r.headers.emplace_back("Location", "/api/v1/agents");
    // The same path is registered again in each round, so the test relies on the newest reply
    // taking the place of the one before.
    svc.onReply("GET", "/x", r);
    auto got = client.json(ctx, "GET", "/x");
    ASSERT_FALSE(got) << c.status;
    const APIError* api = got.error().api();
    // api() tells an answer with an error status from other failures: it is set here, but null for
    // a success status with an unusable body.
    ASSERT_NE(api, nullptr) << got.error().message();
    EXPECT_EQ(api->Status, c.status);
    EXPECT_EQ(got.error().message(), c.text);
    EXPECT_EQ(api->Error(), c.text);
    EXPECT_EQ(api->RetryAfter.count(), c.retry) << c.retryAfter;
  }
  // The redirect was answered, not followed.
  EXPECT_TRUE(svc.requestsTo("/api/v1/agents").empty());
}

// The limit is 65536 bytes. The first body is one object of more than 70000, so its closing brace
// is never seen and the code falls back to the status. The second has its whole object at the very
// start, and the 4 MiB after it do not spoil the code.
TEST_F(ClientTest, ErrorBodyIsReadOnlyUpTo64KiB) {
  // The code comes first, but the object it belongs to ends past the
  // limit, so it cannot be read.
  std::string cut =
      R"({"error":"not_found","pad":")" + std::string(70000, 'x') + "\"}";
  // A complete object inside the limit, then megabytes nobody reads.
  std::string early = R"({"error":"not_found"})" + std::string(4u << 20, 'y');
  svc.onReply("GET", "/cut", makeReply(404, cut));
  svc.onReply("GET", "/early", makeReply(404, early));
  auto a = client.json(ctx, "GET", "/cut");
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().message(), "http_404: Not Found");
  auto b = client.json(ctx, "GET", "/early");
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().message(), "not_found: Not Found");
}

// The limit includes its last byte: 16777216 bytes pass and 16777217 fail. Unlike an error body, a
// success body must hold one value and nothing after it, and that value must be an object or null.
TEST_F(ClientTest, AnswerSizeLimitAndShape) {
  svc.onReply("GET", "/full", makeReply(200, objectOfSize(kMiB16)));
  svc.onReply("GET", "/over", makeReply(200, objectOfSize(kMiB16 + 1)));
  svc.onStream(
      "GET", "/over-chunked",
      [](const Recorded&, StreamWriter& w) {
        // The same oversized body, but written by a streaming handler, so that the limit is tried
        // on both ways the service can answer.
        w.write(objectOfSize(kMiB16 + 1));
      },
      200, "application/json");
  svc.onReply("GET", "/empty", makeReply(200, ""));
  svc.onReply("GET", "/array", makeReply(200, "[1]"));
  svc.onReply("GET", "/number", makeReply(200, "1"));
  svc.onReply("GET", "/two", makeReply(200, "{} {}"));
  svc.onReply("GET", "/null", makeReply(200, " null "));

  auto full = client.json(ctx, "GET", "/full");
  ASSERT_TRUE(full) << full.error().message();
  // The full padding length shows that an answer right at the limit arrives whole and is not cut
  // short.
  EXPECT_EQ(getString(*full, "pad").size(), kMiB16 - 10);
  for (const char* path :
       {"/over", "/over-chunked", "/empty", "/array", "/number", "/two"}) {
    auto r = client.json(ctx, "GET", path);
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error().message(), "invalid web response") << path;
    // The status was a success, so there is no API error to carry, only the message.
    EXPECT_EQ(r.error().api(), nullptr);
  }
  // A null answer counts as success even with spaces around it. Looking up a member in it must
  // give nullptr, so callers can treat it like an object without members.
  auto null = client.json(ctx, "GET", "/null");
  ASSERT_TRUE(null);
  EXPECT_TRUE(null->isNull());
  EXPECT_EQ(getMember(*null, "anything"), nullptr);
}

// The process keeps a connection the service keeps open for the next
// exchange, and opens a new one when the service closed it.
TEST(ClientConnections, AKeptConnectionIsReusedAndAClosedOneIsNot) {
  for (auto kept : {Connections::kKeepAlive, Connections::kClose}) {
    FakeService svc("127.0.0.1", kept);
    svc.onReply("GET", "/x", makeReply(200, "{}"));
    Client client = newClient(svc.origin(), kToken);
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(client.json(Context::background(), "GET", "/x"));
    }
    auto reqs = svc.requests();
    ASSERT_EQ(reqs.size(), 3u);
    // The client's port tells connections apart: requests over one kept connection share it, while
    // a new connection gets its own. In the closing case it is enough that one of the three ports
    // differs.
    const bool shared = reqs[0].clientPort == reqs[1].clientPort &&
                        reqs[1].clientPort == reqs[2].clientPort;
    EXPECT_EQ(shared, kept == Connections::kKeepAlive)
        << reqs[0].clientPort << " " << reqs[1].clientPort << " "
        << reqs[2].clientPort;
  }
}

// This process's TCP socket whose far end is 127.0.0.1:`port`, or -1.
int socketTo(int port) {
  // Linux lists this process's open descriptors here. The socket belongs to the client, so the
  // number found is for looking at only and must not be closed by the caller.
  DIR* fds = opendir("/proc/self/fd");
  if (fds == nullptr) return -1;
  int found = -1;
  while (dirent* d = readdir(fds)) {
    const int fd = std::atoi(d->d_name);
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    // atoi gives 0 for "." and "..", so the test for more than 2 skips them along with the
    // standard streams. getpeername fails on whatever is not a connected socket. The fake
    // service's own end lives in this process too, but its peer is the client's port, so it does
    // not match.
    if (fd > 2 &&
        getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0 &&
        peer.sin_family == AF_INET && ntohs(peer.sin_port) == port) {
      found = fd;
      break;
    }
  }
  closedir(fds);
  return found;
}

int intOption(int fd, int level, int name) {
  // A failed lookup yields -1, which none of the expected option values equals, so it shows up as
  // a failed check.
  int value = -1;
  socklen_t len = sizeof value;
  return getsockopt(fd, level, name, &value, &len) == 0 ? value : -1;
}

// A stream may stay quiet for long: the system probes its connection, so
// that a far end which vanished is found out.
TEST_F(ClientTest, AnOpenStreamHasTCPKeepAliveOn) {
  svc.onStream("GET", "/open", [](const Recorded&, StreamWriter& w) {
    w.write(": open\n");
    // Staying quiet without closing keeps the connection there to be inspected.
    w.sleepFor(milliseconds(30000));
  });
  auto opened =
      client.request(ctx, {"GET", "/open", std::nullopt, /*stream=*/true});
  ASSERT_TRUE(opened) << opened.error().message();
  char buf[64];
  // Reading the first bytes before the search makes sure that the connection is up and its options
  // are set.
  ASSERT_TRUE(opened.value()->read(buf, sizeof buf));
  const int fd = socketTo(svc.port());
  ASSERT_GE(fd, 0) << "no connection to the service";
  EXPECT_EQ(intOption(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
  // In seconds: probing starts after 30 without traffic and repeats every 10 while no answer
  // comes.
  EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_KEEPIDLE), 30);
  EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_KEEPINTVL), 10);
  opened.value()->close();
}

// Redaction has to work on the decoded values and member names. A search through the raw bytes
// would find the first copy but miss the escaped ones, which turn into the credential only when
// the JSON is decoded.
TEST_F(ClientTest, TheCredentialIsBlottedOutRawAndEscaped) {
  // The second copy spells the dots as JSON escapes, so only the decoded
  // text shows it; one member name carries it too.
  std::string escaped = "oka_abc\\u002edef123\\u002eghi456";
  svc.onReply(
      "GET", "/me",
      makeReply(200, std::string(R"({"raw":"x)") + kToken + R"(y","esc":")" +
                         escaped + R"(",")" + escaped + R"(":1})"));
  auto got = client.json(ctx, "GET", "/me");
  ASSERT_TRUE(got) << got.error().message();
  // Encoding the whole value again lets one search cover names and values alike; the writer does
  // not escape dots, so a copy left over would show up as it is.
  std::string text = encodeJSON(*got);
  EXPECT_EQ(text.find(kToken), std::string::npos) << text;
  EXPECT_EQ(getString(*got, "raw"), "x[credential]y");
  EXPECT_EQ(getString(*got, "esc"), "[credential]");
  EXPECT_NE(getMember(*got, "[credential]"), nullptr);

  // Without a credential nothing is redacted.
  auto plain = newClient(svc.origin(), "").json(ctx, "GET", "/me");
  ASSERT_TRUE(plain);
  EXPECT_EQ(getString(*plain, "raw"), std::string("x") + kToken + "y");
}

// The message depends on how far the exchange got: once an answer has begun, a lost connection is
// an invalid response; with no answer at all the service is unreachable; and a request that cannot
// be formed is invalid.
TEST_F(ClientTest, BrokenConnectionsAndBadRequests) {
  Reply headersOnly = makeReply(200, objectOfSize(1000));
  headersOnly.dropAfterHeaders = true;
  Reply halfBody = makeReply(200, objectOfSize(100000));
  // Half of the announced body arrives, so the cut falls inside the padding string and what was
  // read must not pass for an answer.
  halfBody.dropAfterBytes = 50000;
  svc.onReply("GET", "/headers-only", headersOnly);
  svc.onReply("GET", "/half", halfBody);

  for (const char* path : {"/headers-only", "/half"}) {
    auto r = client.json(ctx, "GET", path);
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error().message(), "invalid web response") << path;
  }

  // Nothing listens on the port of a stopped service.
  std::string deadOrigin;
  {
    // The inner scope ends the service before the call, leaving an origin that is well formed but
    // has no listener.
    FakeService gone;
    deadOrigin = gone.origin();
  }
  auto dead = newClient(deadOrigin, kToken).json(ctx, "GET", "/api/v1/agents");
  ASSERT_FALSE(dead);
  EXPECT_EQ(dead.error().message(), kUnreachable);

  // A space cannot stand in a method, nor in the port of the origin below. Both have to be
  // reported as bad requests, not as an unreachable service.
  auto badMethod = client.request(ctx, {"GE T", "/x", std::nullopt, false});
  ASSERT_FALSE(badMethod);
  EXPECT_EQ(badMethod.error().message(), "invalid request");
  auto badURL = newClient("http://127.0.0.1:1 2", "")
                    .request(ctx, {"GET", "/x", std::nullopt, false});
  ASSERT_FALSE(badURL);
  EXPECT_EQ(badURL.error().message(), "invalid request");
}

// How long a blocked call takes to return after cancel().
template <class F>
milliseconds cancelLatency(const ContextPtr& ctx, milliseconds after, F call) {
  // Written by the canceller thread and read only after join(), which orders the two accesses, so
  // no lock is needed. The return time is taken before join(), to leave the thread's own ending
  // out of the result.
  std::chrono::steady_clock::time_point cancelledAt;
  std::thread canceller([&] {
    // The delay gives the call time to reach its blocking wait, so that the cancel interrupts a
    // wait already under way.
    std::this_thread::sleep_for(after);
    cancelledAt = std::chrono::steady_clock::now();
    ctx->cancel();
  });
  call();
  auto returned = std::chrono::steady_clock::now();
  canceller.join();
  return std::chrono::duration_cast<milliseconds>(returned - cancelledAt);
}

// Three places where an exchange can block are tried, each with a context of its own, since a
// cancelled one cannot serve the next.
TEST(ClientCancel, CancellingEndsABlockedExchangeAtOnce) {
  SilentPort silent;
  FakeService svc;
  svc.onStream("GET", "/stalled", [](const Recorded&, StreamWriter& w) {
    w.write(": open\n");
    w.sleepFor(milliseconds(30000));
  });
  svc.onStream(
      "GET", "/slow-json",
      [](const Recorded&, StreamWriter& w) {
        // The start of an object, so the status and headers are in and the client is left waiting
        // for the rest of the body.
        w.write("{\"a\":");
        w.sleepFor(milliseconds(30000));
      },
      200, "application/json");

  // Waiting for an answer that never comes.
  {
    auto ctx = Context::withCancel(Context::background());
    // It starts out as a success, so the check below passes only if the call really stored an
    // error.
    Result<Json> r = Json();
    auto lag = cancelLatency(ctx, milliseconds(150), [&] {
      r = newClient(silent.origin(), kToken).json(ctx, "GET", "/x");
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), kUnreachable);
    EXPECT_LT(milliseconds(lag), kSchedulingMargin)
        << "no answer yet: " << lag.count() << " ms";
    std::printf("cancel latency, waiting for headers: %lld ms\n",
                static_cast<long long>(lag.count()));
  }
  // Reading a stream that has gone quiet.
  {
    auto ctx = Context::withCancel(Context::background());
    auto opened = newClient(svc.origin(), kToken)
                      .request(ctx, {"GET", "/stalled", std::nullopt, true});
    ASSERT_TRUE(opened);
    char buf[64];
    // This takes the opening line, so the next read has nothing waiting for it and blocks until
    // the cancel.
    auto first = opened.value()->read(buf, sizeof buf);
    ASSERT_TRUE(first);
    Result<size_t> second = size_t{0};
    auto lag = cancelLatency(ctx, milliseconds(150), [&] {
      second = opened.value()->read(buf, sizeof buf);
    });
    EXPECT_FALSE(second);
    EXPECT_LT(milliseconds(lag), kSchedulingMargin)
        << "stream read: " << lag.count() << " ms";
    std::printf("cancel latency, stream read: %lld ms\n",
                static_cast<long long>(lag.count()));
  }
  // Reading a JSON answer whose body stalls.
  {
    auto ctx = Context::withCancel(Context::background());
    Result<Json> r = Json();
    auto lag = cancelLatency(ctx, milliseconds(150), [&] {
      r = newClient(svc.origin(), kToken).json(ctx, "GET", "/slow-json");
    });
    ASSERT_FALSE(r);
    // The headers had arrived before the cancel, hence this message and not the unreachable one of
    // the first case.
    EXPECT_EQ(r.error().message(), "invalid web response");
    EXPECT_LT(milliseconds(lag), kSchedulingMargin)
        << "body read: " << lag.count() << " ms";
  }
}

TEST(ClientCancel, ADeadlineEndsAServerThatNeverAnswers) {
  SilentPort silent;
  auto ctx = Context::withTimeout(Context::background(), milliseconds(300));
  auto start = std::chrono::steady_clock::now();
  auto r = newClient(silent.origin(), kToken).json(ctx, "GET", "/x");
  auto took = std::chrono::duration_cast<milliseconds>(
      std::chrono::steady_clock::now() - start);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), kUnreachable);
  // The lower bound shows that the call really waited for the deadline and did not fail early; 10
  // ms are allowed for rounding and clock differences. The upper bound adds the scheduling margin
  // to the 300 ms.
  EXPECT_GE(took.count(), 290);
  EXPECT_LT(took, milliseconds(300) + kSchedulingMargin);
}

// Sets or clears environment variables for one test and restores them.
class ScopedEnv {
 public:
  void set(const char* name, const std::optional<std::string>& value) {
    // The old value is copied into a string before the variable changes, because setenv or
    // unsetenv may invalidate the pointer. nullopt records that the variable was not set, which
    // differs from being set to an empty text.
    const char* old = std::getenv(name);
    saved_.emplace_back(name,
                        old ? std::optional<std::string>(old) : std::nullopt);
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    // Going backwards matters when a name was set twice. The proxy test clears HTTP_PROXY and then
    // sets it: the list holds the original value, then "unset", and undoing the newest first ends
    // with the original.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(ClientProxy, ProxiesComeFromTheEnvironmentButNeverServeLoopback) {
  FakeService proxy;
  FakeService direct;
  // Names under .invalid are reserved and never resolve, so an answer for this origin can only
  // have come through the proxy.
  const std::string farOrigin = "http://agents.invalid";
  // A client asks a proxy for the full URL instead of the path alone, so the route is registered
  // with its origin.
  proxy.onReply("GET", farOrigin + "/api/v1/agents",
                makeReply(200, R"({"via":"proxy"})"));
  direct.onReply("GET", "/api/v1/agents",
                 makeReply(200, R"({"via":"direct"})"));
  auto ctx = Context::background();

  for (const char* var : {"HTTP_PROXY", "http_proxy"}) {
    // Built inside the loop, so each round starts from the caller's environment. Clearing all six
    // names first leaves var as the only proxy setting in force.
    ScopedEnv env;
    for (const char* v : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY",
                          "https_proxy", "NO_PROXY", "no_proxy"}) {
      env.set(v, std::nullopt);
    }
    env.set(var, proxy.origin());
    auto far = newClient(farOrigin, kToken).json(ctx, "GET", "/api/v1/agents");
    ASSERT_TRUE(far) << var << ": " << far.error().message();
    EXPECT_EQ(getString(*far, "via"), "proxy");
    auto near =
        newClient(direct.origin(), kToken).json(ctx, "GET", "/api/v1/agents");
    ASSERT_TRUE(near) << var;
    EXPECT_EQ(getString(*near, "via"), "direct");
  }
  auto seen = proxy.requests();
  // One request for each spelling of the variable; the loopback calls made under the same settings
  // must not have come here.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].header("authorization"), std::string("Bearer ") + kToken);

  // A host on the exclusion list is reached directly (and here, not at all).
  ScopedEnv env;
  env.set("HTTP_PROXY", proxy.origin());
  env.set("NO_PROXY", "example.com,agents.invalid");
  // The time limit keeps a slow name lookup from holding up the test. The call must fail either
  // way, and the unchanged count below shows that it did not go through the proxy.
  auto bounded = Context::withTimeout(ctx, milliseconds(2000));
  auto excluded =
      newClient(farOrigin, kToken).json(bounded, "GET", "/api/v1/agents");
  EXPECT_FALSE(excluded);
  EXPECT_EQ(proxy.requests().size(), 2u);
}

// Codes are compared exactly, so a capital letter or a trailing space is enough to fall back to
// the status, although the name of the error member may be in any case. A status without a phrase
// gives an empty text, which is why 599 reads "http_599: " with nothing after the space.
TEST(ClientCodes, AllowListIsExactAndReasonPhrasesCoverTheTable) {
  EXPECT_EQ(safeAPIErrorCode("runtime_upgrade_required", 426),
            "runtime_upgrade_required");
  EXPECT_EQ(safeAPIErrorCode("Not_Found", 404), "http_404");
  EXPECT_EQ(safeAPIErrorCode("not_found ", 404), "http_404");
  EXPECT_EQ(safeAPIErrorCode("", 502), "http_502");
  EXPECT_EQ(reasonPhrase(418), "I'm a teapot");
  EXPECT_EQ(reasonPhrase(308), "Permanent Redirect");
  EXPECT_EQ(reasonPhrase(511), "Network Authentication Required");
  for (int missing : {200, 306, 419, 499, 509, 599}) {
    EXPECT_EQ(reasonPhrase(missing), "") << missing;
  }
}

}  // namespace
}  // namespace kavlin
