// The proxy rules of both transports. This file is built into the native
// suite and into the Windows layer's tests, so that both programs are held
// to the same table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/proxy.h"

namespace {

using kavlin::ProxyChoice;
using kavlin::ProxyTarget;
using kavlin::ProxyVariables;
using kavlin::SystemProxyChoice;
using kavlin::SystemProxySettings;

ProxyTarget https(const std::string& host, uint16_t port = 443) {
  return ProxyTarget{true, host, port};
}
ProxyTarget http(const std::string& host, uint16_t port = 80) {
  return ProxyTarget{false, host, port};
}

// What a choice comes to, in one line: "direct", "unset", "error" or
// "scheme host:port" with " user/password" when credentials are given.
std::string describe(const kavlin::Result<ProxyChoice>& r) {
  if (!r) return "error";
  if (r->kind == ProxyChoice::Kind::kDirect) return "direct";
  if (r->kind == ProxyChoice::Kind::kUnset) return "unset";
  std::string out = r->server.scheme + " " + r->server.hostPort();
  if (r->server.hasCredentials) {
    out += " " + r->server.user + "/" + r->server.password;
  }
  return out;
}

TEST(ProxyChoice, VariableByScheme) {
  struct Case {
    ProxyVariables vars;
    ProxyTarget target;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{"http://p:3128", "", ""}, https("service.test"), "http p:3128"},
      // Each scheme has its own variable; the other one does not apply.
      {{"", "http://p:3128", ""}, https("service.test"), "unset"},
      {{"", "http://p:3128", ""}, http("service.test"), "http p:3128"},
      {{"http://p:3128", "", ""}, http("service.test"), "unset"},
      {{"  ", "", ""}, https("service.test"), "unset"},
      // Parse: no scheme, default ports, IPv6 in brackets, path ignored.
      {{"p.corp:8080", "", ""}, https("a.test"), "http p.corp:8080"},
      {{"http://p.corp", "", ""}, https("a.test"), "http p.corp:80"},
      {{"https://p.corp", "", ""}, https("a.test"), "https p.corp:443"},
      {{"socks5h://p.corp", "", ""}, https("a.test"), "socks5h p.corp:1080"},
      {{"HTTP://[2001:db8::7]:3128/", "", ""},
       https("a.test"),
       "http [2001:db8::7]:3128"},
      {{"http://[2001:db8::7]", "", ""},
       https("a.test"),
       "http [2001:db8::7]:80"},
      // Credentials, percent-decoded; an '@' in the password stays in it.
      {{"http://u%40corp:p%3As%25w@p:3128", "", ""},
       https("a.test"),
       "http p:3128 u@corp/p:s%w"},
      {{"http://us:p@ss@p:3128", "", ""},
       https("a.test"),
       "http p:3128 us/p@ss"},
      {{"http://u@p:3128", "", ""}, https("a.test"), "http p:3128 u/"},
      // Unusable values fail rather than going direct.
      {{"ftp://p:21", "", ""}, https("a.test"), "error"},
      {{"http://p:0", "", ""}, https("a.test"), "error"},
      {{"http://p:70000", "", ""}, https("a.test"), "error"},
      {{"http://p:x", "", ""}, https("a.test"), "error"},
      {{"http://", "", ""}, https("a.test"), "error"},
      {{"http://[2001:db8::7", "", ""}, https("a.test"), "error"},
      {{"http://a=b.corp:3128", "", ""}, https("a.test"), "error"},
      {{"http://p.c%6frp:3128", "", ""}, https("a.test"), "error"},
      {{"http://2001:db8::7:3128x", "", ""}, https("a.test"), "error"},
      // Loopback is never proxied, in any spelling.
      {{"http://p:3128", "http://p:3128", ""}, https("localhost"), "direct"},
      {{"http://p:3128", "", ""}, https("127.4.5.6"), "direct"},
      {{"http://p:3128", "", ""}, https("[::1]"), "direct"},
      {{"http://p:3128", "", ""}, https("::ffff:127.0.0.1"), "direct"},
      // An excepted host is direct, however bad the proxy value.
      {{"ftp://bad", "", "a.test"}, https("a.test"), "direct"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(kavlin::chooseProxy(c.vars, c.target)), c.want)
        << "HTTPS_PROXY=" << c.vars.httpsProxy
        << " HTTP_PROXY=" << c.vars.httpProxy << " host " << c.target.host;
  }
}

TEST(ProxyChoice, NoProxyList) {
  struct Case {
    std::string list;
    ProxyTarget target;
    bool excluded;
  };
  const std::vector<Case> cases = {
      {"*", https("any.test"), true},
      {" * ", https("any.test"), true},
      // "*" counts only as the whole value.
      {"a.test,*", https("any.test"), false},
      {"*.test", https("any.test"), true},
      // A name matches itself and every name below it, on a label boundary.
      {"example.com", https("example.com"), true},
      {"example.com", https("api.example.com"), true},
      {"example.com", https("badexample.com"), false},
      {".example.com", https("example.com"), true},
      {".example.com", https("a.b.example.com"), true},
      {"EXAMPLE.com", https("Api.Example.COM"), true},
      {"example.com.", https("api.example.com"), true},
      {"other.test, example.com ,x", https("api.example.com"), true},
      {"com.example", https("example.com"), false},
      {",,", https("example.com"), false},
      // An entry with a port matches that port only.
      {"example.com:8443", https("example.com", 8443), true},
      {"example.com:8443", https("example.com", 443), false},
      {"example.com:x", https("example.com", 443), false},
      // IP addresses in any spelling; IPv6 with or without brackets.
      {"10.1.2.3", https("10.1.2.3"), true},
      {"10.1.2.3", https("10.1.2.30"), false},
      {"2001:db8::1", https("[2001:db8::1]"), true},
      {"[2001:db8::1]", https("2001:db8::1"), true},
      {"[2001:db8:0:0::1]:443", https("[2001:db8::1]", 443), true},
      {"[2001:db8::1]:8443", https("[2001:db8::1]", 443), false},
      // CIDR ranges, for IP hosts of the same family only.
      {"10.0.0.0/8", https("10.200.3.4"), true},
      {"10.0.0.0/8", https("11.0.0.1"), false},
      {"192.168.1.0/24", https("192.168.1.77"), true},
      {"192.168.1.0/24", https("192.168.2.1"), false},
      {"0.0.0.0/0", https("203.0.113.9"), true},
      {"0.0.0.0/0", https("[2001:db8::1]"), false},
      {"2001:db8::/32", https("[2001:db8:ffff::1]"), true},
      {"[2001:db8::]/32", https("2001:db9::1"), false},
      {"10.0.0.0/8", https("ten.example"), false},
      {"10.0.0.0/33", https("10.0.0.1"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kavlin::excludedByNoProxy(c.list, c.target), c.excluded)
        << "NO_PROXY=" << c.list << " host " << c.target.host << ":"
        << c.target.port;
  }
}

TEST(ProxyChoice, VariablesUpperCaseFirst) {
  auto vars = kavlin::readProxyVariables([](const char* name) {
    std::string n = name;
    if (n == "HTTPS_PROXY") return std::string("upper:1");
    if (n == "https_proxy") return std::string("lower:1");
    if (n == "http_proxy") return std::string("lower:2");
    if (n == "NO_PROXY") return std::string();
    if (n == "no_proxy") return std::string("lower.test");
    return std::string();
  });
  EXPECT_EQ(vars.httpsProxy, "upper:1");
  EXPECT_EQ(vars.httpProxy, "lower:2");
  EXPECT_EQ(vars.noProxy, "lower.test");
}

std::string describe(const kavlin::Result<SystemProxyChoice>& r) {
  if (!r) return "error";
  switch (r->kind) {
    case SystemProxyChoice::Kind::kDirect:
      return "direct";
    case SystemProxyChoice::Kind::kAutoConfig:
      return (r->autoDetect ? "detect, script " : "script ") + r->autoConfigUrl;
    case SystemProxyChoice::Kind::kProxy:
      break;
  }
  std::string out;
  for (const auto& route : r->routes) {
    if (!out.empty()) out += ", ";
    out += route.direct ? "direct"
                        : route.server.scheme + " " + route.server.hostPort();
  }
  return out;
}

TEST(ProxyChoice, SystemSettings) {
  struct Case {
    SystemProxySettings settings;
    ProxyTarget target;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{"", "", ""}, https("a.test"), "direct"},
      {{"p.corp:8080", "", ""}, https("a.test"), "http p.corp:8080"},
      {{"p.corp:8080", "", ""}, http("a.test"), "http p.corp:8080"},
      {{"p.corp", "", ""}, https("a.test"), "http p.corp:80"},
      // Per-scheme entries; a scheme without one is direct.
      {{"http=h.corp:81;https=s.corp:82", "", ""},
       https("a.test"),
       "http s.corp:82"},
      {{"http=h.corp:81;https=s.corp:82", "", ""},
       http("a.test"),
       "http h.corp:81"},
      {{"http=h.corp:81", "", ""}, https("a.test"), "direct"},
      {{"ftp=f.corp:21;p.corp:8080", "", ""},
       https("a.test"),
       "http p.corp:8080"},
      // The bypass list: wildcards, <local>, letter case ignored.
      {{"p.corp:8080", "*.intra;10.*", ""}, https("wiki.intra"), "direct"},
      {{"p.corp:8080", "*.intra;10.*", ""}, https("10.1.2.3"), "direct"},
      {{"p.corp:8080", "*.intra;10.*", ""},
       https("a.test"),
       "http p.corp:8080"},
      {{"p.corp:8080", "<local>", ""}, https("fileserver"), "direct"},
      {{"p.corp:8080", "<local>", ""}, https("a.test"), "http p.corp:8080"},
      {{"p.corp:8080", "<local>", ""},
       https("[2001:db8::1]"),
       "http p.corp:8080"},
      {{"p.corp:8080", "A.TEST", ""}, https("a.test"), "direct"},
      // The user's script, or detection, comes before the manual proxy.
      {{"p.corp:8080", "", "http://wpad.corp/proxy.pac"},
       https("a.test"),
       "script http://wpad.corp/proxy.pac"},
      {{"p.corp:8080", "*.test", "", true}, https("a.test"), "detect, script "},
      {{"p.corp:8080", "", "", true}, https("localhost"), "direct"},
      // Loopback is always direct.
      {{"p.corp:8080", "", "http://wpad.corp/proxy.pac"},
       https("127.0.0.1"),
       "direct"},
      {{"p.corp:8080", "", ""}, https("[::1]"), "direct"},
      {{"http://p.corp:bad", "", ""}, https("a.test"), "error"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(kavlin::chooseSystemProxy(c.settings, c.target)), c.want)
        << "server " << c.settings.proxyServer << " bypass "
        << c.settings.bypass << " host " << c.target.host;
  }
}

// Every form of a proxy list that the system's settings or a script's
// answer take, for an https and an http target.
TEST(ProxyChoice, ProxyLists) {
  struct Case {
    std::string list;
    std::string https;  // the routes for an https target
    std::string http;   // for an http one
  };
  const std::vector<Case> cases = {
      {"", "direct", "direct"},
      {"DIRECT", "direct", "direct"},
      // Separated by ";" or white space, tried in order.
      {"a.corp:8080 b.corp:8080", "http a.corp:8080, http b.corp:8080",
       "http a.corp:8080, http b.corp:8080"},
      {"a.corp:8080;b.corp:8080", "http a.corp:8080, http b.corp:8080",
       "http a.corp:8080, http b.corp:8080"},
      {" a.corp:8080 ;\tb.corp ", "http a.corp:8080, http b.corp:80",
       "http a.corp:8080, http b.corp:80"},
      // A script's answer, DIRECT as the last way out.
      {"PROXY a.corp:8080; DIRECT", "http a.corp:8080, direct",
       "http a.corp:8080, direct"},
      {"PROXY a.corp:3128; PROXY b.corp:3128",
       "http a.corp:3128, http b.corp:3128",
       "http a.corp:3128, http b.corp:3128"},
      {"SOCKS s.corp:1080", "socks s.corp:1080", "socks s.corp:1080"},
      {"PROXY", "error", "error"},
      // "scheme=" entries: the target's scheme first, then unprefixed ones.
      {"http=a.corp:8080;https=b.corp:8443", "http b.corp:8443",
       "http a.corp:8080"},
      {"http=a.corp:8080 https=b.corp:8443", "http b.corp:8443",
       "http a.corp:8080"},
      {"HTTPS=b.corp:8443;p.corp:3128", "http b.corp:8443", "http p.corp:3128"},
      {"http=a.corp:8080", "direct", "http a.corp:8080"},
      {"ftp=f.corp:21;p.corp:8080", "http p.corp:8080", "http p.corp:8080"},
      {"https=https://b.corp:8443", "https b.corp:8443", "direct"},
      {"http=http://a.corp", "direct", "http a.corp:80"},
      // socks= is another kind, chosen (to be refused), never gone around.
      {"socks=s.corp:1080", "socks s.corp:1080", "socks s.corp:1080"},
      {"socks=s.corp", "socks s.corp:1080", "socks s.corp:1080"},
      {"http=a.corp:8080;socks=s.corp:1080", "socks s.corp:1080",
       "http a.corp:8080"},
      // IPv6 servers, in brackets or bare without a port.
      {"[2001:db8::7]:3128", "http [2001:db8::7]:3128",
       "http [2001:db8::7]:3128"},
      {"https=[2001:db8::7]", "http [2001:db8::7]:80", "direct"},
      {"2001:db8::7", "http [2001:db8::7]:80", "http [2001:db8::7]:80"},
      // "=" in a host name, a bad port or a bad host fails the list.
      {"http=https=b.corp", "direct", "error"},
      {"a=b.corp=c", "direct", "direct"},
      {"p.corp:bad", "error", "error"},
      {"p.corp:0", "error", "error"},
      {"=p.corp", "error", "error"},
      {"p.corp:8080;q.corp:x", "error", "error"},
      {"[2001:db8::7", "error", "error"},
      {"[not-v6]:80", "error", "error"},
      {"h\xc3\xa9.corp:8080", "error", "error"},
      {"p%41.corp:8080", "error", "error"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(kavlin::chooseFromProxyList(c.list, true)), c.https)
        << "https target, list " << c.list;
    EXPECT_EQ(describe(kavlin::chooseFromProxyList(c.list, false)), c.http)
        << "http target, list " << c.list;
  }
}

}  // namespace
