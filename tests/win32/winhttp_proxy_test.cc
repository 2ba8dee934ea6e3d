// The Windows transport's proxy routes watched through its call table: the
// system's settings and a script's answers are fakes (so no test depends
// on the machine's own settings or network), the service and the proxies
// are loopback peers (loopback_peers.h), and the checks are on what the
// transport asked of WinHTTP.
// clang-format off
#include "platform/winhttp_calls.h"
// clang-format on

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/context.h"
#include "loopback_peers.h"
#include "platform/http.h"

namespace {

namespace wh = platform::winhttp;
using namespace loopback_peers;
using Clock = std::chrono::steady_clock;

struct Fakes {
  std::mutex mu;
  // The user's settings as getIEProxyConfig gives them.
  bool autoDetect = false;
  std::wstring script, proxy, bypass;
  // The script: its answer, or a failure, or no answer until released.
  std::wstring answer;
  DWORD answerError = 0;
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  bool neverAnswer = false;
  // What was asked of it.
  int questions = 0;
  int answered = 0;  // questions that have returned
  std::vector<std::wstring> urls;
  DWORD flags = 0, detectFlags = 0;
  int syncSessions = 0;  // sessions opened for script questions
  // The proxy ("" for none) of each session, connection and request.
  std::map<HINTERNET, std::wstring> proxyOf;
  std::vector<std::wstring> sends;     // the proxy of each send, in order
  std::map<std::wstring, DWORD> down;  // proxies whose connect fails
  int authQueries = 0;
  std::vector<DWORD> autologon;
  struct Credentials {
    DWORD target, scheme;
    bool defaultUser;
  };
  std::vector<Credentials> credentials;
};
Fakes* fakes = nullptr;

const wh::Calls& sys() { return wh::systemCalls(); }

LPWSTR globalCopy(const std::wstring& s) {
  if (s.empty()) return nullptr;
  auto* p =
      static_cast<LPWSTR>(GlobalAlloc(GPTR, (s.size() + 1) * sizeof(wchar_t)));
  std::copy(s.begin(), s.end(), p);
  return p;
}

BOOL WINAPI getIEProxyConfig(WINHTTP_CURRENT_USER_IE_PROXY_CONFIG* c) {
  std::lock_guard<std::mutex> l(fakes->mu);
  c->fAutoDetect = fakes->autoDetect;
  c->lpszAutoConfigUrl = globalCopy(fakes->script);
  c->lpszProxy = globalCopy(fakes->proxy);
  c->lpszProxyBypass = globalCopy(fakes->bypass);
  return TRUE;
}
BOOL WINAPI getProxyForUrl(HINTERNET, LPCWSTR url,
                           WINHTTP_AUTOPROXY_OPTIONS* options,
                           WINHTTP_PROXY_INFO* info) {
  bool never;
  {
    std::lock_guard<std::mutex> l(fakes->mu);
    ++fakes->questions;
    fakes->urls.emplace_back(url);
    fakes->flags = options->dwFlags;
    fakes->detectFlags = options->dwAutoDetectFlags;
    never = fakes->neverAnswer;
  }
  if (never) WaitForSingleObject(fakes->release, 60000);
  std::lock_guard<std::mutex> l(fakes->mu);
  ++fakes->answered;
  if (never || fakes->answerError) {
    SetLastError(never ? ERROR_WINHTTP_TIMEOUT : fakes->answerError);
    return FALSE;
  }
  info->dwAccessType = fakes->answer.empty() ? WINHTTP_ACCESS_TYPE_NO_PROXY
                                             : WINHTTP_ACCESS_TYPE_NAMED_PROXY;
  info->lpszProxy = globalCopy(fakes->answer);
  info->lpszProxyBypass = nullptr;
  return TRUE;
}
HINTERNET WINAPI open(LPCWSTR agent, DWORD access, LPCWSTR proxy,
                      LPCWSTR bypass, DWORD flags) {
  HINTERNET h = sys().open(agent, access, proxy, bypass, flags);
  std::lock_guard<std::mutex> l(fakes->mu);
  if (!(flags & WINHTTP_FLAG_ASYNC)) ++fakes->syncSessions;
  fakes->proxyOf[h] = proxy ? proxy : L"";
  return h;
}
HINTERNET WINAPI connect(HINTERNET s, LPCWSTR host, INTERNET_PORT port,
                         DWORD reserved) {
  HINTERNET h = sys().connect(s, host, port, reserved);
  std::lock_guard<std::mutex> l(fakes->mu);
  fakes->proxyOf[h] = fakes->proxyOf[s];
  return h;
}
HINTERNET WINAPI openRequest(HINTERNET c, LPCWSTR v, LPCWSTR o, LPCWSTR ver,
                             LPCWSTR ref, LPCWSTR* types, DWORD flags) {
  HINTERNET h = sys().openRequest(c, v, o, ver, ref, types, flags);
  std::lock_guard<std::mutex> l(fakes->mu);
  fakes->proxyOf[h] = fakes->proxyOf[c];
  return h;
}
BOOL WINAPI sendRequest(HINTERNET h, LPCWSTR headers, DWORD n, LPVOID body,
                        DWORD length, DWORD total, DWORD_PTR context) {
  DWORD fail = 0;
  {
    std::lock_guard<std::mutex> l(fakes->mu);
    std::wstring proxy = fakes->proxyOf[h];
    fakes->sends.push_back(proxy);
    if (fakes->down.count(proxy)) fail = fakes->down[proxy];
  }
  if (fail) {
    SetLastError(fail);
    return FALSE;
  }
  return sys().sendRequest(h, headers, n, body, length, total, context);
}
BOOL WINAPI setOption(HINTERNET h, DWORD option, LPVOID value, DWORD size) {
  if (option == WINHTTP_OPTION_AUTOLOGON_POLICY) {
    std::lock_guard<std::mutex> l(fakes->mu);
    fakes->autologon.push_back(*static_cast<DWORD*>(value));
  }
  return sys().setOption(h, option, value, size);
}
BOOL WINAPI queryAuthSchemes(HINTERNET h, LPDWORD supported, LPDWORD first,
                             LPDWORD target) {
  {
    std::lock_guard<std::mutex> l(fakes->mu);
    ++fakes->authQueries;
  }
  return sys().queryAuthSchemes(h, supported, first, target);
}
BOOL WINAPI setCredentials(HINTERNET h, DWORD target, DWORD scheme,
                           LPCWSTR user, LPCWSTR password, LPVOID params) {
  {
    std::lock_guard<std::mutex> l(fakes->mu);
    fakes->credentials.push_back({target, scheme, user == nullptr});
  }
  return sys().setCredentials(h, target, scheme, user, password, params);
}

class ProxySeam : public ::testing::Test {
 protected:
  void SetUp() override {
    fakes = &fakes_;
    wh::Calls& c = wh::calls();
    c.getIEProxyConfig = getIEProxyConfig;
    c.getProxyForUrl = getProxyForUrl;
    c.open = open;
    c.connect = connect;
    c.openRequest = openRequest;
    c.sendRequest = sendRequest;
    c.setOption = setOption;
    c.queryAuthSchemes = queryAuthSchemes;
    c.setCredentials = setCredentials;
    for (const wchar_t* name : {L"HTTPS_PROXY", L"https_proxy", L"HTTP_PROXY",
                                L"http_proxy", L"NO_PROXY", L"no_proxy"}) {
      SetEnvironmentVariableW(name, nullptr);
    }
  }
  void TearDown() override {
    SetEvent(fakes_.release);
    // A question still in its call finishes before the table changes back.
    waitFor(
        [&] {
          std::lock_guard<std::mutex> l(fakes_.mu);
          return fakes_.answered == fakes_.questions;
        },
        milliseconds(5000));
    Sleep(100);
    wh::calls() = wh::systemCalls();
    fakes = nullptr;
  }
  void settings(bool detect, const std::wstring& script,
                const std::wstring& proxy) {
    std::lock_guard<std::mutex> l(fakes_.mu);
    fakes_.autoDetect = detect;
    fakes_.script = script;
    fakes_.proxy = proxy;
  }
  void answer(const std::wstring& list, DWORD error = 0) {
    std::lock_guard<std::mutex> l(fakes_.mu);
    fakes_.answer = list;
    fakes_.answerError = error;
  }
  std::vector<std::wstring> sendsSince(size_t mark) {
    std::lock_guard<std::mutex> l(fakes_.mu);
    return {fakes_.sends.begin() + static_cast<long>(mark), fakes_.sends.end()};
  }
  size_t sendCount() {
    std::lock_guard<std::mutex> l(fakes_.mu);
    return fakes_.sends.size();
  }

  Fakes fakes_;
};

using Sent =
    std::variant<std::unique_ptr<platform::HttpResponse>, platform::HttpError>;
bool succeeded(const Sent& s) {
  return std::holds_alternative<std::unique_ptr<platform::HttpResponse>>(s);
}
Sent sendWithin(const platform::HttpRequest& req, int seconds) {
  auto ctx = kavlin::Context::withTimeout(kavlin::Context::background(),
                                          std::chrono::seconds(seconds));
  return platform::httpSend(ctx, req);
}

std::wstring local(const KeepAliveServer& s) {
  return L"127.0.0.1:" + std::to_wstring(s.server.port());
}

// ---- The script ----------------------------------------------------------

TEST_F(ProxySeam, TheScriptIsAskedOncePerTargetWithOnlySchemeHostAndPort) {
  KeepAliveServer proxy;  // answers every request it is sent
  settings(false, L"http://wpad.corp/proxy.pac", L"");
  answer(L"PROXY " + local(proxy));
  for (int i = 0; i < 3; ++i) {
    auto sent = sendWithin(
        get("http://svc.test/api/v1/agents/a1/requests?after=c9"), 20);
    ASSERT_TRUE(succeeded(sent));
    EXPECT_TRUE(readToEnd(*std::get<0>(sent)));
  }
  // Another target is another question, its scheme and port its own.
  sendWithin(get("https://svc.test:8443/api/v1/me"), 2);
  std::lock_guard<std::mutex> l(fakes_.mu);
  EXPECT_EQ(fakes_.syncSessions, 1);
  EXPECT_EQ(fakes_.questions, 2);
  ASSERT_EQ(fakes_.urls.size(), 2u);
  EXPECT_EQ(fakes_.urls[0], L"http://svc.test:80/");
  EXPECT_EQ(fakes_.urls[1], L"https://svc.test:8443/");
  EXPECT_EQ(fakes_.flags, DWORD{WINHTTP_AUTOPROXY_CONFIG_URL});
  // Every exchange went through the script's proxy.
  EXPECT_EQ(
      std::count(fakes_.sends.begin(), fakes_.sends.begin() + 3, local(proxy)),
      3);
}

TEST_F(ProxySeam, AScriptThatNeverAnswersEndsAStreamCallWithinItsSilence) {
  settings(false, L"http://wpad.corp/proxy.pac", L"");
  {
    std::lock_guard<std::mutex> l(fakes_.mu);
    fakes_.neverAnswer = true;
  }
  auto stream = get("https://svc.test/api/v1/agents/a1/events");
  stream.silenceLimit = milliseconds(1000);
  auto started = Clock::now();
  auto sent = platform::httpSend(kavlin::Context::background(), stream);
  auto waited = Clock::now() - started;
  ASSERT_FALSE(succeeded(sent));
  EXPECT_EQ(std::get<platform::HttpError>(sent).kind,
            platform::HttpFailure::kTransport);
  EXPECT_GE(waited, milliseconds(900));
  EXPECT_LT(waited, milliseconds(5000));
  // The next call for the target waits on the same question.
  sent = sendWithin(get("https://svc.test/api/v1/me"), 1);
  EXPECT_FALSE(succeeded(sent));
  std::lock_guard<std::mutex> l(fakes_.mu);
  EXPECT_EQ(fakes_.questions, 1);
  EXPECT_TRUE(fakes_.sends.empty());
}

TEST_F(ProxySeam, DetectionIsAskedWhenTheSettingsHaveItAndItsFailureIsNoProxy) {
  KeepAliveServer proxy;
  struct Case {
    const char* what;
    std::wstring manual;
    std::wstring answer;  // the script found, or "" for none
    std::string host;
    std::wstring route;  // the proxy sent through, "" for none
  };
  const std::vector<Case> cases = {
      {"nothing detected", L"", L"", "svc-a.invalid", L""},
      {"nothing detected, a manual proxy", local(proxy), L"", "svc-b.invalid",
       local(proxy)},
      {"a script detected", L"", L"PROXY " + local(proxy), "svc-c.invalid",
       local(proxy)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    settings(true, L"", c.manual);
    answer(c.answer, c.answer.empty() ? ERROR_WINHTTP_AUTODETECTION_FAILED : 0);
    size_t mark = sendCount();
    sendWithin(get("http://" + c.host + "/api/v1/me"), 10);
    auto sends = sendsSince(mark);
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0], c.route);
    std::lock_guard<std::mutex> l(fakes_.mu);
    EXPECT_EQ(fakes_.flags, DWORD{WINHTTP_AUTOPROXY_AUTO_DETECT});
    EXPECT_EQ(fakes_.detectFlags, DWORD{WINHTTP_AUTO_DETECT_TYPE_DHCP |
                                        WINHTTP_AUTO_DETECT_TYPE_DNS_A});
  }
  std::lock_guard<std::mutex> l(fakes_.mu);
  EXPECT_EQ(fakes_.questions, 3);
  EXPECT_EQ(fakes_.syncSessions, 1);
}

// ---- Failover --------------------------------------------------------------

TEST_F(ProxySeam, RoutesAreTriedInOrderWhenOneCannotBeReached) {
  KeepAliveServer proxy;
  const std::wstring up = local(proxy);
  struct Case {
    const char* what;
    std::wstring list;
    DWORD failure;  // of a.down and b.down
    std::vector<std::wstring> tried;
    bool reached;
  };
  const std::vector<Case> cases = {
      {"refused",
       L"a.down:8080;" + up,
       ERROR_WINHTTP_CANNOT_CONNECT,
       {L"a.down:8080", up},
       true},
      {"not resolved",
       L"a.down:8080 " + up,
       ERROR_WINHTTP_NAME_NOT_RESOLVED,
       {L"a.down:8080", up},
       true},
      {"connect timeout",
       L"a.down:8080;b.down:8080;" + up,
       ERROR_WINHTTP_TIMEOUT,
       {L"a.down:8080", L"b.down:8080", up},
       true},
      {"every route down",
       L"a.down:8080;b.down:8080",
       ERROR_WINHTTP_CANNOT_CONNECT,
       {L"a.down:8080", L"b.down:8080"},
       false},
      // Another failure may have reached the far end: no second try.
      {"a failure after connecting",
       L"a.down:8080;" + up,
       ERROR_WINHTTP_SECURE_FAILURE,
       {L"a.down:8080"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    settings(false, L"", c.list);
    {
      std::lock_guard<std::mutex> l(fakes_.mu);
      fakes_.down = {{L"a.down:8080", c.failure}, {L"b.down:8080", c.failure}};
    }
    size_t mark = sendCount();
    auto sent = sendWithin(get("http://svc.test/api/v1/me"), 10);
    EXPECT_EQ(succeeded(sent), c.reached);
    EXPECT_EQ(sendsSince(mark), c.tried);
  }
  // A script's DIRECT is a route like the others.
  settings(false, L"http://wpad.corp/proxy.pac", L"");
  answer(L"PROXY a.down:8080; DIRECT");
  {
    std::lock_guard<std::mutex> l(fakes_.mu);
    fakes_.down = {{L"a.down:8080", ERROR_WINHTTP_CANNOT_CONNECT}};
  }
  size_t mark = sendCount();
  sendWithin(get("http://svc-d.invalid/api/v1/me"), 10);
  EXPECT_EQ(sendsSince(mark), (std::vector<std::wstring>{L"a.down:8080", L""}));
}

// ---- Signing in to a system proxy ----------------------------------------

TEST_F(ProxySeam, ASystemProxyIsAnsweredOnceWithTheUsersSignIn) {
  struct Case {
    const char* what;
    std::string challenge;
    bool fromVariable;
    DWORD scheme;  // sent with the user's sign-in; 0: none
  };
  const std::vector<Case> cases = {
      {"Negotiate", "Negotiate", false, WINHTTP_AUTH_SCHEME_NEGOTIATE},
      {"NTLM", "NTLM", false, WINHTTP_AUTH_SCHEME_NTLM},
      {"Basic", "Basic realm=\"corp\"", false, 0},
      {"a variable's proxy", "Negotiate", true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RefusingProxy proxy(c.challenge);
    std::wstring at = L"127.0.0.1:" + std::to_wstring(proxy.server.port());
    settings(false, L"", c.fromVariable ? L"" : at);
    if (c.fromVariable) {
      SetEnvironmentVariableW(L"HTTP_PROXY", (L"http://" + at).c_str());
    }
    {
      std::lock_guard<std::mutex> l(fakes_.mu);
      fakes_.authQueries = 0;
      fakes_.credentials.clear();
      fakes_.autologon.clear();
    }
    // Plain http, so that the proxy's own answer reaches the transport:
    // Wine's WinHTTP, unlike Windows', goes on to the TLS handshake after a
    // tunnel request that was refused.
    size_t mark = sendCount();
    auto sent = sendWithin(get("http://service.test/api/v1/me"), 20);
    SetEnvironmentVariableW(L"HTTP_PROXY", nullptr);
    // The proxy still refuses: the service is unreachable.
    ASSERT_FALSE(succeeded(sent));
    EXPECT_EQ(std::get<platform::HttpError>(sent).kind,
              platform::HttpFailure::kTransport);
    std::lock_guard<std::mutex> l(fakes_.mu);
    EXPECT_EQ(fakes_.authQueries, c.fromVariable ? 0 : 1);
    ASSERT_FALSE(fakes_.autologon.empty());
    // No request leaves with the sign-in allowed...
    EXPECT_EQ(fakes_.autologon.front(),
              DWORD{WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH});
    if (c.scheme == 0) {
      EXPECT_EQ(fakes_.sends.size() - mark, 1u);
      EXPECT_TRUE(fakes_.credentials.empty());
      EXPECT_EQ(fakes_.autologon.size(), 1u);
      continue;
    }
    // ...but the one resend to the proxy that asked for it.
    EXPECT_EQ(fakes_.sends.size() - mark, 2u);
    ASSERT_EQ(fakes_.credentials.size(), 1u);
    EXPECT_EQ(fakes_.credentials[0].target, DWORD{WINHTTP_AUTH_TARGET_PROXY});
    EXPECT_EQ(fakes_.credentials[0].scheme, c.scheme);
    EXPECT_TRUE(fakes_.credentials[0].defaultUser);
    EXPECT_EQ(fakes_.autologon.back(),
              DWORD{WINHTTP_AUTOLOGON_SECURITY_LEVEL_LOW});
  }
}

}  // namespace
