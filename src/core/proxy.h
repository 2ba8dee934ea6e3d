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

// Parses a proxy value: [scheme://][user[:password]@]host[:port][/], an
// IPv6 host in brackets. Without a scheme it is "http"; without a port the
// scheme's default (http 80, https 443, socks 1080). Fails with
// "invalid proxy" (never quoting the value, which may hold a password).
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
  // "host:port", or per scheme "http=host:port;https=host:port".
  std::string proxyServer;
  // ";"-separated host patterns with "*" wildcards; "<local>" stands for
  // every host name without a dot.
  std::string bypass;
  std::string autoConfigUrl;
};

struct SystemProxyChoice {
  enum class Kind { kDirect, kProxy, kAutoConfig };
  Kind kind = Kind::kDirect;
  ProxyServer server;         // kProxy
  std::string autoConfigUrl;  // kAutoConfig
};

// The system settings' choice for a target that no variable covers: the
// user's automatic-configuration script when one is set, else the manual
// proxy for the target's scheme unless the bypass list names the host.
// Loopback hosts are always direct.
Result<SystemProxyChoice> chooseSystemProxy(const SystemProxySettings& s,
                                            const ProxyTarget& target);

// The first usable entry of a proxy list as an automatic-configuration
// script answers it ("host:port; host2:port", optionally with "PROXY "
// before an entry, "DIRECT" for none): the server, or kDirect.
Result<SystemProxyChoice> chooseFromProxyList(std::string_view list);

}  // namespace kavlin
