// The WinHTTP transport watched through its call table
// (platform/winhttp_calls.h): each test replaces some of the calls with
// recording wrappers around the system's own, runs one exchange against a
// server on loopback in this process, and checks what the transport asked
// of WinHTTP. Wine's WinHTTP differs from Windows' in places (it sends no
// proxy credentials on a tunnel request, for one), so these tests look at
// the calls made, not at what Wine does with them.
// clang-format off
#include "platform/winhttp_calls.h"
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format on

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/context.h"
#include "loopback_peers.h"
#include "platform/http.h"

namespace {

using namespace loopback_peers;
namespace wh = platform::winhttp;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// ---- The recording wrappers ----------------------------------------------

struct Record {
  std::mutex mu;
  std::vector<std::string> calls;     // in order: "credentials", "send", ...
  std::set<HINTERNET> requests;       // request handles handed out
  std::set<HINTERNET> closed;         // handles closed and not handed out since
  std::vector<std::string> onClosed;  // calls made on a closed handle
  DWORD credentialTarget = 0, credentialScheme = 0;
  std::wstring user, password;
  std::vector<std::wstring> headers;
  std::vector<DWORD> responseTimeouts;
  const void* sentBody = nullptr;
  std::atomic<bool> closingNotice{false};
  std::atomic<const void*> released{nullptr};
  std::atomic<bool> releasedAfterNotice{false};
  WINHTTP_STATUS_CALLBACK callback = nullptr;
  std::vector<std::wstring> asyncSessions;  // the proxy of each opened
  // Holding a body step: where, and the events that show and end it.
  enum class Hold { kNone, kBeforeTurn, kInCall } hold = Hold::kNone;
  HANDLE held = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atomic<bool> holding{false};
  // One operation at a time: calls in progress per handle, and the calls
  // that began while another was in progress on the same handle.
  std::map<HINTERNET, int> inside;
  std::vector<std::string> overlaps;
  HANDLE overlapped = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // A body call that stays in progress after its completion has arrived.
  std::atomic<bool> holdAfterCompletion{false};
  HANDLE completed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  std::vector<DWORD> features;  // each WINHTTP_OPTION_DISABLE_FEATURE value
};
Record* rec = nullptr;

void note(HINTERNET h, const char* call) {
  std::lock_guard<std::mutex> l(rec->mu);
  rec->calls.push_back(call);
  if (rec->closed.count(h)) rec->onClosed.push_back(call);
}

void holdHere(Record::Hold where) {
  if (rec->hold != where || !rec->holding.exchange(false)) return;
  SetEvent(rec->held);
  WaitForSingleObject(rec->release, 10000);
}

const wh::Calls& sys() { return wh::systemCalls(); }

// Marks a call in progress on a handle for the scope's length.
class Inside {
 public:
  Inside(HINTERNET h, const char* call) : h_(h) {
    std::lock_guard<std::mutex> l(rec->mu);
    if (rec->inside[h_]++ > 0) {
      rec->overlaps.push_back(call);
      SetEvent(rec->overlapped);
    }
  }
  ~Inside() {
    std::lock_guard<std::mutex> l(rec->mu);
    --rec->inside[h_];
  }

 private:
  HINTERNET h_;
};

// Keeps a body call in progress after its completion arrived, until
// another call on the handle begins or a while has passed.
void holdAfterCompletion(BOOL started) {
  if (!started || !rec->holdAfterCompletion) return;
  WaitForSingleObject(rec->completed, 5000);
  WaitForSingleObject(rec->overlapped, 300);
}

// A handle value handed out again is no longer a closed one.
void reopened(HINTERNET h) {
  std::lock_guard<std::mutex> l(rec->mu);
  rec->closed.erase(h);
}
HINTERNET WINAPI open(LPCWSTR agent, DWORD access, LPCWSTR proxy,
                      LPCWSTR bypass, DWORD flags) {
  HINTERNET h = sys().open(agent, access, proxy, bypass, flags);
  reopened(h);
  if (flags & WINHTTP_FLAG_ASYNC) {
    std::lock_guard<std::mutex> l(rec->mu);
    rec->asyncSessions.emplace_back(proxy ? proxy : L"");
  }
  return h;
}
HINTERNET WINAPI connect(HINTERNET s, LPCWSTR host, INTERNET_PORT port,
                         DWORD reserved) {
  HINTERNET h = sys().connect(s, host, port, reserved);
  reopened(h);
  return h;
}
HINTERNET WINAPI openRequest(HINTERNET c, LPCWSTR v, LPCWSTR o, LPCWSTR ver,
                             LPCWSTR ref, LPCWSTR* types, DWORD flags) {
  HINTERNET h = sys().openRequest(c, v, o, ver, ref, types, flags);
  std::lock_guard<std::mutex> l(rec->mu);
  rec->requests.insert(h);
  rec->closed.erase(h);
  return h;
}
BOOL WINAPI closeHandle(HINTERNET h) {
  note(h, "close");
  {
    std::lock_guard<std::mutex> l(rec->mu);
    rec->closed.insert(h);
  }
  return sys().closeHandle(h);
}
BOOL WINAPI setOption(HINTERNET h, DWORD option, LPVOID value, DWORD size) {
  Inside in(h, "option");
  note(h, "option");
  if (option == WINHTTP_OPTION_DISABLE_FEATURE) {
    std::lock_guard<std::mutex> l(rec->mu);
    rec->features.push_back(*static_cast<DWORD*>(value));
  }
  if (option == WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT) {
    std::lock_guard<std::mutex> l(rec->mu);
    rec->responseTimeouts.push_back(*static_cast<DWORD*>(value));
  }
  return sys().setOption(h, option, value, size);
}
BOOL WINAPI setTimeouts(HINTERNET h, int a, int b, int c, int d) {
  Inside in(h, "timeouts");
  note(h, "timeouts");
  return sys().setTimeouts(h, a, b, c, d);
}
void CALLBACK recordingCallback(HINTERNET h, DWORD_PTR context, DWORD status,
                                LPVOID info, DWORD length) {
  if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
    rec->closingNotice = true;
  }
  if (status == WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE ||
      status == WINHTTP_CALLBACK_STATUS_READ_COMPLETE ||
      status == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR) {
    SetEvent(rec->completed);
  }
  rec->callback(h, context, status, info, length);
}
WINHTTP_STATUS_CALLBACK WINAPI setStatusCallback(HINTERNET h,
                                                 WINHTTP_STATUS_CALLBACK cb,
                                                 DWORD flags, DWORD_PTR r) {
  note(h, "callback");
  rec->callback = cb;
  return sys().setStatusCallback(h, recordingCallback, flags, r);
}
BOOL WINAPI addRequestHeaders(HINTERNET h, LPCWSTR line, DWORD n, DWORD flags) {
  note(h, "header");
  {
    std::lock_guard<std::mutex> l(rec->mu);
    rec->headers.emplace_back(line, n);
  }
  return sys().addRequestHeaders(h, line, n, flags);
}
BOOL WINAPI setCredentials(HINTERNET h, DWORD target, DWORD scheme,
                           LPCWSTR user, LPCWSTR password, LPVOID params) {
  note(h, "credentials");
  {
    std::lock_guard<std::mutex> l(rec->mu);
    rec->credentialTarget = target;
    rec->credentialScheme = scheme;
    rec->user = user;
    rec->password = password;
  }
  return sys().setCredentials(h, target, scheme, user, password, params);
}
BOOL WINAPI sendRequest(HINTERNET h, LPCWSTR headers, DWORD n, LPVOID body,
                        DWORD length, DWORD total, DWORD_PTR context) {
  Inside in(h, "send");
  note(h, "send");
  rec->sentBody = body;
  return sys().sendRequest(h, headers, n, body, length, total, context);
}
BOOL WINAPI receiveResponse(HINTERNET h, LPVOID r) {
  Inside in(h, "receive");
  note(h, "receive");
  return sys().receiveResponse(h, r);
}
BOOL WINAPI queryHeaders(HINTERNET h, DWORD level, LPCWSTR name, LPVOID buf,
                         LPDWORD size, LPDWORD index) {
  Inside in(h, "query");
  note(h, "query");
  return sys().queryHeaders(h, level, name, buf, size, index);
}
BOOL WINAPI queryDataAvailable(HINTERNET h, LPDWORD n) {
  holdHere(Record::Hold::kInCall);
  Inside in(h, "available");
  note(h, "available");
  BOOL ok = sys().queryDataAvailable(h, n);
  holdAfterCompletion(ok);
  return ok;
}
BOOL WINAPI readData(HINTERNET h, LPVOID buf, DWORD n, LPDWORD got) {
  holdHere(Record::Hold::kInCall);
  Inside in(h, "read");
  note(h, "read");
  BOOL ok = sys().readData(h, buf, n, got);
  holdAfterCompletion(ok);
  return ok;
}
void beforeBodyStep() { holdHere(Record::Hold::kBeforeTurn); }
void bodyReleased(const void* data) {
  rec->releasedAfterNotice = rec->closingNotice.load();
  rec->released = data;
}

// Puts the wrappers in place for one test and the system's calls back
// after it.
class Seam : public ::testing::Test {
 protected:
  void SetUp() override {
    rec = &record_;
    wh::Calls& c = wh::calls();
    c.open = open;
    c.connect = connect;
    c.openRequest = openRequest;
    c.closeHandle = closeHandle;
    c.setOption = setOption;
    c.setTimeouts = setTimeouts;
    c.setStatusCallback = setStatusCallback;
    c.addRequestHeaders = addRequestHeaders;
    c.setCredentials = setCredentials;
    c.sendRequest = sendRequest;
    c.receiveResponse = receiveResponse;
    c.queryHeaders = queryHeaders;
    c.queryDataAvailable = queryDataAvailable;
    c.readData = readData;
    wh::hooks().beforeBodyStep = beforeBodyStep;
    wh::hooks().bodyReleased = bodyReleased;
    for (const wchar_t* name : {L"HTTPS_PROXY", L"https_proxy", L"HTTP_PROXY",
                                L"http_proxy", L"NO_PROXY", L"no_proxy"}) {
      SetEnvironmentVariableW(name, nullptr);
    }
  }
  void TearDown() override {
    SetEvent(record_.release);
    // Let a held or closing step finish before the table changes back.
    Sleep(200);
    wh::calls() = wh::systemCalls();
    wh::hooks() = wh::Hooks{};
    rec = nullptr;
  }
  std::vector<std::string> callsAfter(size_t from) {
    std::lock_guard<std::mutex> l(record_.mu);
    return {record_.calls.begin() + static_cast<long>(from),
            record_.calls.end()};
  }
  size_t callCount() {
    std::lock_guard<std::mutex> l(record_.mu);
    return record_.calls.size();
  }
  bool requestClosed() {
    std::lock_guard<std::mutex> l(record_.mu);
    for (HINTERNET h : record_.requests) {
      if (!record_.closed.count(h)) return false;
    }
    return !record_.requests.empty();
  }

  Record record_;
};

// ---- The request body outlives a cancelled send -------------------------

TEST_F(Seam, ACancelledSendsBodyLivesUntilTheClosingNotice) {
  Listener server;
  ASSERT_NE(server.port(), 0);
  // Accepts and never reads, so the send cannot finish.
  HANDLE drop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread peer([&] {
    SOCKET c = server.accept();
    WaitForSingleObject(drop, 20000);
    closesocket(c);
  });
  const void* callersBody = nullptr;
  {
    platform::HttpRequest req{
        "POST",
        "http://127.0.0.1:" + std::to_string(server.port()) + "/run",
        {{"Content-Type", "application/json"}},
        std::string(32 << 20, 'x')};
    callersBody = req.body->data();
    auto ctx = kavlin::Context::withCancel(kavlin::Context::background());
    std::thread cancel([ctx] {
      Sleep(500);
      ctx->cancel();
    });
    auto sent = platform::httpSend(ctx, req);
    cancel.join();
    ASSERT_TRUE(std::holds_alternative<platform::HttpError>(sent));
    EXPECT_EQ(std::get<platform::HttpError>(sent).kind,
              platform::HttpFailure::kTransport);
  }  // the caller's request and its body are gone
  ASSERT_NE(record_.sentBody, nullptr);
  EXPECT_NE(record_.sentBody, callersBody);
  // Until the closing notice the body WinHTTP reads from is still there.
  if (!record_.closingNotice) {
    EXPECT_EQ(record_.released.load(), nullptr);
  }
  SetEvent(drop);
  peer.join();
  ASSERT_TRUE(waitFor([&] { return record_.released.load() != nullptr; },
                      milliseconds(10000)));
  EXPECT_EQ(record_.released.load(), record_.sentBody);
  EXPECT_TRUE(record_.releasedAfterNotice);
  CloseHandle(drop);
}

// ---- No WinHTTP call on a closed handle ---------------------------------

// A stream that sends one event and then stays open.
struct OpenStream {
  Listener server;
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread peer;
  OpenStream() {
    peer = std::thread([this] {
      SOCKET c = server.accept();
      if (c == INVALID_SOCKET) return;
      readHead(c);
      sendText(c,
               "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
               "Transfer-Encoding: chunked\r\n\r\n6\r\ndata:1\r\n"
               // Wine reports a chunk once the next one's size has come.
               "6\r\ndata:2\r\n");
      WaitForSingleObject(done, 20000);
      closesocket(c);
    });
  }
  ~OpenStream() {
    SetEvent(done);
    peer.join();
    CloseHandle(done);
  }
  std::string url() const {
    return "http://127.0.0.1:" + std::to_string(server.port()) + "/events";
  }
};

TEST_F(Seam, ACancelInsideABodyStepNeverMeetsAClosedHandle) {
  for (auto where : {Record::Hold::kBeforeTurn, Record::Hold::kInCall}) {
    bool inCall = where == Record::Hold::kInCall;
    SCOPED_TRACE(inCall ? "held inside the call" : "held before its turn");
    ResetEvent(record_.held);
    ResetEvent(record_.release);
    {
      std::lock_guard<std::mutex> l(record_.mu);
      record_.requests.clear();
    }
    OpenStream stream;
    auto ctx = kavlin::Context::withCancel(kavlin::Context::background());
    auto sent = platform::httpSend(ctx, get(stream.url()));
    ASSERT_TRUE(
        std::holds_alternative<std::unique_ptr<platform::HttpResponse>>(sent));
    auto answer =
        std::move(std::get<std::unique_ptr<platform::HttpResponse>>(sent));
    char buf[64];
    auto first = answer->read(buf, sizeof buf);
    ASSERT_TRUE(first);
    ASSERT_GT(*first, 0u);

    record_.hold = where;
    record_.holding = true;
    Clock::time_point cancelledAt;
    std::thread canceller([&] {
      WaitForSingleObject(record_.held, 10000);
      cancelledAt = Clock::now();
      ctx->cancel();
    });
    auto second = answer->read(buf, sizeof buf);
    auto returned = Clock::now();
    canceller.join();
    EXPECT_FALSE(second);
    // The caller does not wait for the held step (the bound allows for a
    // machine busy with other work).
    auto waited =
        std::chrono::duration_cast<milliseconds>(returned - cancelledAt);
    std::printf("read returned %lld ms after the cancel\n",
                static_cast<long long>(waited.count()));
    EXPECT_LT(waited, milliseconds(300));
    size_t mark = callCount();
    answer.reset();
    // A close that finds a call in flight is left to the step's thread.
    EXPECT_EQ(requestClosed(), !inCall);
    SetEvent(record_.release);
    EXPECT_TRUE(waitFor([&] { return requestClosed(); }, milliseconds(5000)));
    Sleep(100);
    auto after = callsAfter(mark);
    if (!inCall) {
      // The step that lost its turn makes no call at all.
      EXPECT_EQ(std::count(after.begin(), after.end(), "available"), 0);
    }
    std::lock_guard<std::mutex> l(record_.mu);
    EXPECT_TRUE(record_.onClosed.empty())
        << "first call on a closed handle: " << record_.onClosed.front();
  }
}

// ---- Proxies ------------------------------------------------------------

TEST_F(Seam, ProxyCredentialsAreSetForTheProxyBeforeTheSend) {
  RefusingProxy proxy;
  std::wstring value = L"http://corp%5Cuser:p%40ss%3Aw@127.0.0.1:" +
                       std::to_wstring(proxy.server.port());
  SetEnvironmentVariableW(L"HTTPS_PROXY", value.c_str());
  auto ctx = kavlin::Context::withTimeout(kavlin::Context::background(),
                                          std::chrono::seconds(20));
  auto started = Clock::now();
  auto sent = platform::httpSend(ctx, get("https://service.test/api/v1/me"));
  auto took = Clock::now() - started;
  SetEnvironmentVariableW(L"HTTPS_PROXY", nullptr);
  std::printf("407 ended the exchange after %lld ms\n",
              static_cast<long long>(
                  std::chrono::duration_cast<milliseconds>(took).count()));

  // A proxy that still refuses is a failure to reach the service.
  ASSERT_TRUE(std::holds_alternative<platform::HttpError>(sent));
  EXPECT_EQ(std::get<platform::HttpError>(sent).kind,
            platform::HttpFailure::kTransport);
  EXPECT_EQ(proxy.sent().rfind("CONNECT service.test:443 ", 0), 0u)
      << proxy.sent();

  std::lock_guard<std::mutex> l(record_.mu);
  auto cred = std::find(record_.calls.begin(), record_.calls.end(),
                        std::string("credentials"));
  auto send = std::find(record_.calls.begin(), record_.calls.end(),
                        std::string("send"));
  ASSERT_NE(cred, record_.calls.end());
  EXPECT_LT(cred, send);
  EXPECT_EQ(record_.credentialTarget, DWORD{WINHTTP_AUTH_TARGET_PROXY});
  EXPECT_EQ(record_.credentialScheme, DWORD{WINHTTP_AUTH_SCHEME_BASIC});
  EXPECT_EQ(record_.user, L"corp\\user");
  EXPECT_EQ(record_.password, L"p@ss:w");
  for (const std::wstring& h : record_.headers) {
    EXPECT_NE(h.rfind(L"Proxy-Authorization", 0), 0u);
  }
  // The wait for the answer's headers is bounded by the time left, not by
  // WinHTTP's own 90 s.
  ASSERT_FALSE(record_.responseTimeouts.empty());
  EXPECT_GT(record_.responseTimeouts.front(), 15000u);
  EXPECT_LE(record_.responseTimeouts.front(), 20000u);
}

TEST_F(Seam, ProxiesOfOtherKindsAreRefusedNotBypassed) {
  const std::vector<std::pair<std::wstring, platform::HttpFailure>> cases = {
      {L"socks5://127.0.0.1:1080", platform::HttpFailure::kUnsupportedProxy},
      {L"https://127.0.0.1:8443", platform::HttpFailure::kUnsupportedProxy},
      {L"http://127.0.0.1:bad", platform::HttpFailure::kTransport},
  };
  for (const auto& [value, kind] : cases) {
    SetEnvironmentVariableW(L"HTTPS_PROXY", value.c_str());
    size_t mark = callCount();
    auto sent = platform::httpSend(kavlin::Context::background(),
                                   get("https://service.test/"));
    ASSERT_TRUE(std::holds_alternative<platform::HttpError>(sent));
    EXPECT_EQ(std::get<platform::HttpError>(sent).kind, kind);
    // Nothing was sent anywhere.
    auto after = callsAfter(mark);
    EXPECT_EQ(std::count(after.begin(), after.end(), "send"), 0);
  }
  SetEnvironmentVariableW(L"HTTPS_PROXY", nullptr);
}

// ---- One session, one connection ------------------------------------------

TEST_F(Seam, ExchangesShareOneSessionAndTheConnectionTheServiceKeeps) {
  KeepAliveServer service;
  ASSERT_NE(service.server.port(), 0);
  auto exchange = [&](const char* path) {
    auto sent = platform::httpSend(kavlin::Context::background(),
                                   get(service.url(path)));
    EXPECT_TRUE(
        std::holds_alternative<std::unique_ptr<platform::HttpResponse>>(sent));
    if (!std::holds_alternative<std::unique_ptr<platform::HttpResponse>>(sent))
      return std::unique_ptr<platform::HttpResponse>();
    return std::move(std::get<std::unique_ptr<platform::HttpResponse>>(sent));
  };
  for (int i = 0; i < 3; ++i) {
    auto answer = exchange("/api/v1/me");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status(), 200);
    EXPECT_TRUE(readToEnd(*answer));
  }
  EXPECT_EQ(service.accepted.load(), 1);
  {
    // A stream left before its end takes its connection with it...
    auto stream = exchange("/stream");
    ASSERT_TRUE(stream);
    char buf[64];
    ASSERT_TRUE(stream->read(buf, sizeof buf));
  }
  // ...so the next exchange makes a new one, and keeps that one.
  for (int i = 0; i < 2; ++i) {
    auto answer = exchange("/api/v1/me");
    ASSERT_TRUE(answer);
    EXPECT_TRUE(readToEnd(*answer));
  }
  EXPECT_EQ(service.accepted.load(), 2);

  // A proxy has a session of its own, opened once.
  RefusingProxy proxy;
  std::wstring value =
      L"http://127.0.0.1:" + std::to_wstring(proxy.server.port());
  SetEnvironmentVariableW(L"HTTPS_PROXY", value.c_str());
  for (int i = 0; i < 2; ++i) {
    auto sent = platform::httpSend(kavlin::Context::background(),
                                   get("https://service.test/"));
    EXPECT_TRUE(std::holds_alternative<platform::HttpError>(sent));
  }
  SetEnvironmentVariableW(L"HTTPS_PROXY", nullptr);
  // The direct session may have been opened by an earlier test in this
  // process; either way no session is opened twice.
  std::lock_guard<std::mutex> l(record_.mu);
  const auto& opened = record_.asyncSessions;
  std::wstring proxied = L"127.0.0.1:" + std::to_wstring(proxy.server.port());
  EXPECT_LE(std::count(opened.begin(), opened.end(), L""), 1);
  EXPECT_EQ(std::count(opened.begin(), opened.end(), proxied), 1);
  EXPECT_LE(opened.size(), 2u);
}

// ---- One operation at a time on a request handle -------------------------

TEST_F(Seam, NoCallBeginsWhileABodyStepIsStillInItsCall) {
  KeepAliveServer service;
  record_.holdAfterCompletion = true;
  // An answer read to its end, and the first event of a stream that
  // stays open: each read is two body steps, each held in its call after
  // its completion, and the next read begins with the timeouts.
  for (auto [path, reads] : {std::pair{"/api/v1/me", 3}, {"/stream", 1}}) {
    SCOPED_TRACE(path);
    auto sent = platform::httpSend(kavlin::Context::background(),
                                   get(service.url(path)));
    ASSERT_TRUE(
        std::holds_alternative<std::unique_ptr<platform::HttpResponse>>(sent));
    auto answer =
        std::move(std::get<std::unique_ptr<platform::HttpResponse>>(sent));
    char buf[64];
    std::string body;
    for (int i = 0; i < reads; ++i) {
      auto n = answer->read(buf, sizeof buf);
      ASSERT_TRUE(n);
      if (*n == 0) break;
      body.append(buf, *n);
    }
    EXPECT_FALSE(body.empty());
  }
  std::lock_guard<std::mutex> l(record_.mu);
  EXPECT_TRUE(record_.overlaps.empty())
      << "began during another call: " << record_.overlaps.front();
}

TEST_F(Seam, StreamsAreSentWithKeepAliveOffAndOtherExchangesWithIt) {
  KeepAliveServer service;
  auto stream = get(service.url("/stream"));
  stream.silenceLimit = milliseconds(20000);
  for (int i = 0; i < 2; ++i) {
    auto sent = platform::httpSend(kavlin::Context::background(),
                                   get(service.url("/a")));
    ASSERT_TRUE(
        std::holds_alternative<std::unique_ptr<platform::HttpResponse>>(sent));
    EXPECT_TRUE(readToEnd(*std::get<0>(sent)));
    // A stream left early: with keep-alive on it would be drained and kept.
    sent = platform::httpSend(kavlin::Context::background(), stream);
    ASSERT_TRUE(
        std::holds_alternative<std::unique_ptr<platform::HttpResponse>>(sent));
    char buf[64];
    EXPECT_TRUE(std::get<0>(sent)->read(buf, sizeof buf));
  }
  std::lock_guard<std::mutex> l(record_.mu);
  ASSERT_EQ(record_.features.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    bool isStream = i % 2 == 1;
    EXPECT_EQ((record_.features[i] & WINHTTP_DISABLE_KEEP_ALIVE) != 0,
              isStream);
    EXPECT_NE(record_.features[i] & WINHTTP_DISABLE_COOKIES, 0u);
  }
}

// ---- The system's proxy settings -----------------------------------------

const wchar_t* kConnections =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet "
    L"Settings\\Connections";

// The current user's connection settings as the system keeps them: a
// version, a counter, flags (1 direct, 2 manual proxy, 4 script, 8
// discovery), then the proxy, the bypass list and the script address,
// each as a length and its characters.
std::string connectionSettings(DWORD flags, const std::string& proxy,
                               const std::string& bypass) {
  std::string blob;
  auto dword = [&](DWORD v) { blob.append(reinterpret_cast<char*>(&v), 4); };
  dword(0x46);
  dword(1);
  dword(flags);
  dword(static_cast<DWORD>(proxy.size()));
  blob += proxy;
  dword(static_cast<DWORD>(bypass.size()));
  blob += bypass;
  dword(0);
  blob.append(32, '\0');
  return blob;
}

// Sets the value for one test and puts back what was there.
class SavedSetting {
 public:
  explicit SavedSetting(const std::string& blob) {
    RegCreateKeyExW(HKEY_CURRENT_USER, kConnections, 0, nullptr, 0,
                    KEY_READ | KEY_WRITE, nullptr, &key_, nullptr);
    DWORD size = 0;
    if (RegQueryValueExW(key_, L"DefaultConnectionSettings", nullptr, nullptr,
                         nullptr, &size) == ERROR_SUCCESS) {
      old_.resize(size);
      RegQueryValueExW(key_, L"DefaultConnectionSettings", nullptr, nullptr,
                       reinterpret_cast<BYTE*>(old_.data()), &size);
      had_ = true;
    }
    RegSetValueExW(key_, L"DefaultConnectionSettings", 0, REG_BINARY,
                   reinterpret_cast<const BYTE*>(blob.data()),
                   static_cast<DWORD>(blob.size()));
  }
  ~SavedSetting() {
    if (had_) {
      RegSetValueExW(key_, L"DefaultConnectionSettings", 0, REG_BINARY,
                     reinterpret_cast<const BYTE*>(old_.data()),
                     static_cast<DWORD>(old_.size()));
    } else {
      RegDeleteValueW(key_, L"DefaultConnectionSettings");
    }
    RegCloseKey(key_);
  }

 private:
  HKEY key_ = nullptr;
  std::string old_;
  bool had_ = false;
};

TEST_F(Seam, TheUsersSystemProxyIsUsedUnlessAVariableOrTheBypassSaysOtherwise) {
  struct Case {
    const char* what;
    std::string bypass;
    std::wstring noProxy;
    std::wstring httpsProxy;  // "-": a proxy that is down
    bool viaSystemProxy;
  };
  const std::vector<Case> cases = {
      {"the system's proxy", "", L"", L"", true},
      {"bypassed by the system's list", "*.test;<local>", L"", L"", false},
      {"NO_PROXY wins", "", L"service.test", L"", false},
      {"HTTPS_PROXY wins", "", L"", L"http://127.0.0.1:1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RefusingProxy proxy;
    SavedSetting setting(connectionSettings(
        3, "127.0.0.1:" + std::to_string(proxy.server.port()), c.bypass));
    if (!c.noProxy.empty())
      SetEnvironmentVariableW(L"NO_PROXY", c.noProxy.c_str());
    if (!c.httpsProxy.empty()) {
      SetEnvironmentVariableW(L"HTTPS_PROXY", c.httpsProxy.c_str());
    }
    auto ctx = kavlin::Context::withTimeout(kavlin::Context::background(),
                                            std::chrono::seconds(20));
    auto sent = platform::httpSend(ctx, get("https://service.test/"));
    SetEnvironmentVariableW(L"NO_PROXY", nullptr);
    SetEnvironmentVariableW(L"HTTPS_PROXY", nullptr);
    EXPECT_TRUE(std::holds_alternative<platform::HttpError>(sent));
    if (c.viaSystemProxy) {
      EXPECT_EQ(proxy.sent().rfind("CONNECT service.test:443 ", 0), 0u)
          << proxy.sent();
    } else {
      EXPECT_EQ(proxy.sent(), "");
    }
  }
}

}  // namespace
