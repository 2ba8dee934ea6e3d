// The system's proxy choice. WinHTTP keeps what it learns of an
// automatic-configuration script (the script itself, a detected script's
// address) in the session that asked, so the run keeps one such session
// and asks through it alone. A script's answer is remembered for the run
// per scheme, host and port, so every exchange with the service after the
// first takes its route at once, the route cannot change between one
// exchange and the next, and a slow script server delays only the first.
// The script is shown only the scheme, host and port, never the request's
// path: that holds identifiers and cursors, and a script may pass what it
// is shown on to a name server.
#include "platform/proxy_win32.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform/platform.h"
#include "platform/winhttp_calls.h"

namespace platform {
namespace {

using kavlin::Clock;
using win32::Lock;
using winhttp::calls;

std::string takeString(LPWSTR& s) {
  std::string out = s ? win32::narrow(s) : std::string();
  if (s) GlobalFree(s);
  s = nullptr;
  return out;
}

kavlin::SystemProxySettings systemProxySettings() {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  kavlin::SystemProxySettings out;
  if (!calls().getIEProxyConfig(&config)) return out;
  out.autoDetect = config.fAutoDetect != FALSE;
  out.autoConfigUrl = takeString(config.lpszAutoConfigUrl);
  out.proxyServer = takeString(config.lpszProxy);
  out.bypass = takeString(config.lpszProxyBypass);
  return out;
}

// The run's one session for script questions (synchronous: a question
// runs on a pool thread of its own). Its limits bound each step of
// fetching a script, so a question that nobody waits for any more still
// ends. Nullptr when WinHTTP refuses to open one.
constexpr int kScriptStepMs = 30'000;
HINTERNET autoProxySession() {
  static Lock lock;
  static HINTERNET session = nullptr;
  std::lock_guard<Lock> g(lock);
  if (!session) {
    session = calls().open(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY,
                           WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (session) {
      calls().setTimeouts(session, kScriptStepMs, kScriptStepMs, kScriptStepMs,
                          kScriptStepMs);
    }
  }
  return session;
}

// One question to the script for one target, asked once for the run.
struct ScriptQuestion {
  std::wstring script;  // empty when only detection is on
  bool detect = false;
  std::wstring url;  // "scheme://host:port/"
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Set before `done`: the script's list, or nullopt when it gave none.
  std::optional<std::string> list;
  ~ScriptQuestion() {
    if (done) CloseHandle(done);
  }
};

DWORD WINAPI runScriptQuestion(void* arg) {
  std::unique_ptr<std::shared_ptr<ScriptQuestion>> held(
      static_cast<std::shared_ptr<ScriptQuestion>*>(arg));
  ScriptQuestion& q = **held;
  HINTERNET session = autoProxySession();
  WINHTTP_AUTOPROXY_OPTIONS options{};
  if (q.detect) {
    // Detection first, then the user's script if it finds none.
    options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
    options.dwAutoDetectFlags =
        WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
  }
  if (!q.script.empty()) {
    options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
    options.lpszAutoConfigUrl = q.script.c_str();
  }
  options.fAutoLogonIfChallenged = FALSE;
  WINHTTP_PROXY_INFO info{};
  if (session &&
      calls().getProxyForUrl(session, q.url.c_str(), &options, &info)) {
    std::string list = takeString(info.lpszProxy);
    takeString(info.lpszProxyBypass);
    if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY) {
      q.list = std::move(list);
    } else {
      q.list = std::string();
    }
  }
  SetEvent(q.done);
  return 0;
}

// The question for a target: the one already asked (or being asked) when
// there is one, else a new one started on a pool thread. Nullptr when it
// cannot be started.
std::shared_ptr<ScriptQuestion> questionFor(
    const kavlin::SystemProxyChoice& choice, const kavlin::RequestURL& t) {
  static Lock lock;
  static auto* asked = new std::vector<std::shared_ptr<ScriptQuestion>>();
  std::wstring script = win32::widen(choice.autoConfigUrl);
  std::wstring host = win32::widen(t.host);
  if (host.find(L':') != std::wstring::npos) host = L"[" + host + L"]";
  std::wstring url = (t.https ? L"https://" : L"http://") + host + L":" +
                     std::to_wstring(t.port) + L"/";
  std::lock_guard<Lock> g(lock);
  for (const auto& q : *asked) {
    if (q->script == script && q->detect == choice.autoDetect &&
        q->url == url) {
      return q;
    }
  }
  auto q = std::make_shared<ScriptQuestion>();
  q->script = std::move(script);
  q->detect = choice.autoDetect;
  q->url = std::move(url);
  if (!q->done) return nullptr;
  auto* arg = new std::shared_ptr<ScriptQuestion>(q);
  if (!QueueUserWorkItem(runScriptQuestion, arg, WT_EXECUTELONGFUNCTION)) {
    delete arg;
    return nullptr;
  }
  asked->push_back(q);
  return q;
}

HttpError transport(const char* why) {
  return HttpError{HttpFailure::kTransport, why};
}

}  // namespace

std::variant<ProxyRoutes, HttpError> chooseRoutes(
    const kavlin::RequestURL& target, HANDLE cancel,
    std::optional<Clock::time_point> until) {
  kavlin::ProxyTarget t{target.https, target.host, target.port};
  auto env = kavlin::chooseProxy(kavlin::readProxyVariables(envOrEmpty), t);
  if (!env) return transport("invalid proxy");
  ProxyRoutes out;
  if (env->kind == kavlin::ProxyChoice::Kind::kDirect) {
    out.routes.emplace_back();
    return out;
  }
  if (env->kind == kavlin::ProxyChoice::Kind::kProxy) {
    out.routes.push_back(kavlin::ProxyRoute{false, env->server});
    return out;
  }
  kavlin::SystemProxySettings settings = systemProxySettings();
  auto sys = kavlin::chooseSystemProxy(settings, t);
  if (sys && sys->kind == kavlin::SystemProxyChoice::Kind::kAutoConfig) {
    auto q = questionFor(*sys, target);
    if (!q) return transport("script");
    DWORD ms = INFINITE;
    if (until) {
      auto left =
          std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now());
      ms = static_cast<DWORD>(
          std::clamp<long long>(left.count(), 0, INFINITE - 1));
    }
    HANDLE events[] = {q->done, cancel};
    if (WaitForMultipleObjects(2, events, FALSE, ms) != WAIT_OBJECT_0) {
      return transport("ended while asking the script");
    }
    if (q->list) {
      sys = kavlin::chooseFromProxyList(*q->list, target.https);
    } else {
      // No script answered (none found, or it could not be fetched or
      // run): the manual settings apply, and without them no proxy.
      settings.autoConfigUrl.clear();
      settings.autoDetect = false;
      sys = kavlin::chooseSystemProxy(settings, t);
    }
  }
  if (!sys) return transport("invalid system proxy");
  out.fromSystem = true;
  if (sys->kind == kavlin::SystemProxyChoice::Kind::kProxy) {
    out.routes = std::move(sys->routes);
  } else {
    out.routes.emplace_back();
  }
  return out;
}

}  // namespace platform
