// Which proxy, if any, carries a request: one set of rules for every
// transport. The environment's variables come first (HTTPS_PROXY or
// HTTP_PROXY by the request's scheme, NO_PROXY for exceptions); where none
// applies a transport may fall back to the system's settings, which are
// read by the same rules' second half.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace kavlin {

// The request's destination as the proxy rules see it.
struct ProxyTarget {
  bool https = false;
  std::string host;  // an IPv6 literal with or without its brackets
  uint16_t port = 0;
};

struct ProxyServer {
  std::string scheme;  // lower case: "http", "https", "socks5", ...
  std::string host;    // an IPv6 literal without brackets
  uint16_t port = 0;
  // Percent-decoded; present when the value had user information.
  bool hasCredentials = false;
  std::string user;
  std::string password;

  // "host:port", an IPv6 literal in brackets.
  std::string hostPort() const;
};

struct ProxyChoice {
  enum class Kind {
    kDirect,  // loopback, or excepted by NO_PROXY
    kProxy,   // `server`
    kUnset,   // no variable applies: the transport's own default
  };
  Kind kind = Kind::kUnset;
  ProxyServer server;
};

// The variables that bear on a choice, each the first non-empty of its
// upper- and lower-case spelling.
struct ProxyVariables {
  std::string httpsProxy;
  std::string httpProxy;
  std::string noProxy;
};
ProxyVariables readProxyVariables(
    const std::function<std::string(const char*)>& getenv);

// Parses a proxy value through the URL grammar (core/url.h):
// [scheme://][user[:password]@]host[:port][/], an IPv6 host in brackets (or
// bare, then without a port). Without a scheme it is "http"; without a
// port the scheme's default (http 80, https 443, socks 1080). The host is
// ASCII, without "%" escapes and without "=" (a "scheme=" prefix left in a
// host is a misread list). Fails with "invalid proxy" (never quoting the
// value, which may hold a password).
Result<ProxyServer> parseProxy(std::string_view value);

// True when the NO_PROXY list excepts the target: "*" as the whole value;
// otherwise comma-separated entries, each a host name (a leading dot
// ignored, matching the name and every name below it), an IP address (an
// IPv6 one with or without brackets), or a CIDR range; an entry with a
// port matches that port only.
bool excludedByNoProxy(std::string_view list, const ProxyTarget& target);

// The environment's choice. Loopback hosts are always direct.
Result<ProxyChoice> chooseProxy(const ProxyVariables& vars,
                                const ProxyTarget& target);

// The current user's proxy settings as the system keeps them.
struct SystemProxySettings {
  // A proxy list (see `routesFromProxyList`), e.g. "host:port" or per
  // scheme "http=host:port;https=host:port".
  std::string proxyServer;
  // ";"-separated host patterns with "*" wildcards; "<local>" stands for
  // every host name without a dot.
  std::string bypass;
  std::string autoConfigUrl;
  // "Automatically detect settings": look for a script on the network.
  bool autoDetect = false;
};

// One way to a target: straight there, or through `server`.
struct ProxyRoute {
  bool direct = true;
  ProxyServer server;  // when not direct; its scheme may be one a
                       // transport cannot use ("socks" and the like)
};

struct SystemProxyChoice {
  enum class Kind { kDirect, kProxy, kAutoConfig };
  Kind kind = Kind::kDirect;
  // kProxy: tried in order, the next one when a route cannot connect.
  std::vector<ProxyRoute> routes;
  // kAutoConfig: the script's address (empty when only detection is on)
  // and whether to look for one on the network first.
  std::string autoConfigUrl;
  bool autoDetect = false;
};

// The system settings' choice for a target that no variable covers: the
// script (the user's or a detected one) when the settings ask for one,
// else the manual proxy list unless the bypass list names the host.
// Loopback hosts are always direct.
Result<SystemProxyChoice> chooseSystemProxy(const SystemProxySettings& s,
                                            const ProxyTarget& target);

// The routes of a proxy list for a target of the given scheme, in order.
// Entries are separated by ";" or white space; each is
// [<scheme>=][<scheme>://]<server>[:<port>], or in a script's answer
// "DIRECT", "PROXY <server>" or "SOCKS <server>". Entries prefixed with the
// target's scheme are used when there are any, else the unprefixed ones,
// else a "socks=" entry (a kind of its own: chosen, so a transport that
// cannot use it refuses it rather than going around it); other schemes'
// entries are ignored. No entry at all is direct. Fails with
// "invalid proxy" on an entry that does not parse (an "=" in a host name
// among them).
Result<std::vector<ProxyRoute>> routesFromProxyList(std::string_view list,
                                                    bool https);

// A script's or the manual setting's list as a choice: kDirect when its
// only route is direct, else kProxy.
Result<SystemProxyChoice> chooseFromProxyList(std::string_view list,
                                              bool https);

}  // namespace kavlin
