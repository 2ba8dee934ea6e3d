/*
 * Decides how a request travels, from environment variables (chooseProxy) or from the system's
 * settings (chooseSystemProxy). Both settle the direct cases first and parse a proxy value only
 * when one is needed. Server values go through parseProxyAs, whether they come from a variable or
 * from an entry of a proxy list. Hosts are brought to one form by normalHost before they are
 * compared with exceptions, and addresses are compared as bytes. Nothing is kept between calls.
 */
#include "core/proxy.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "core/ip_address.h"
#include "core/loopback.h"
#include "core/text.h"
#include "core/url.h"

namespace kavlin {
namespace {

const char* const kInvalidProxy = "invalid proxy";

// Cuts at any single character of `seps`, trims the items and drops empty ones, so "a, ,b" gives
// two. The items are views into `s`, which must outlive them.
std::vector<std::string_view> split(std::string_view s, std::string_view seps) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i <= s.size()) {
    size_t j = s.find_first_of(seps, i);
    if (j == std::string_view::npos) j = s.size();
    std::string_view item = trimSpace(s.substr(i, j - i));
    if (!item.empty()) out.push_back(item);
    i = j + 1;
  }
  return out;
}

std::string percentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A "%" without two hex digits after it is kept as it stands, so "%4" stays "%4" while "%40"
    // becomes "@".
    if (s[i] == '%' && i + 2 < s.size() && isHexDigit(s[i + 1]) &&
        isHexDigit(s[i + 2])) {
      out.push_back(
          static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// A NO_PROXY entry's host and port ("name", "name:p", "[v6]", "[v6]:p" or
// a bare IPv6 address, never with a port) through the URL grammar; port 0
// when it names none, nullopt when the entry is not of that shape.
struct HostPort {
  std::string host;
  uint16_t port = 0;
};
std::optional<HostPort> splitHostPort(std::string_view s) {
  // A bare IPv6 address is tried first, because the URL grammar would take its colons for the
  // start of a port.
  if (parseIPv6(s)) return HostPort{std::string(s), 0};
  // The leading "//" makes the grammar read the entry as an authority; without it "name:80" could
  // pass for a scheme and a path.
  std::string text = "//" + std::string(s);
  auto url = parseURL(text);
  if (!url || url->hasUserInfo || !url->path.empty() || url->query ||
      url->fragment) {
    return std::nullopt;
  }
  std::string_view host = unbracketedHost(*url);
  // The sizes differ only when brackets were taken off, and brackets may hold nothing but an IPv6
  // address.
  if (host.size() != url->host.size() && !parseIPv6(host)) return std::nullopt;
  auto port = portNumber(*url);
  if (!port) return std::nullopt;
  return HostPort{std::string(host), *port};
}

// A proxy's host name: ASCII (an international name is refused here as in
// request URLs), no escapes, and no "=", which only a misread "scheme="
// list entry would leave in it.
bool validProxyHostName(std::string_view h) {
  if (h.empty()) return false;
  return std::none_of(h.begin(), h.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u >= 0x80 || c == '%' || c == '=' || c == '[' || c == ']';
  });
}

uint16_t defaultPort(std::string_view scheme) {
  if (scheme == "https") return 443;
  // Covers every socks variant, also the bare "socks" that a proxy list can supply.
  if (scheme.starts_with("socks")) return 1080;
  return 80;
}

// The host as the rules compare it: no brackets, lower case, no final dot.
std::string normalHost(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  std::string h = lowerASCII(host);
  // The size check keeps a lone "." from becoming an empty host.
  if (h.size() > 1 && h.back() == '.') h.pop_back();
  return h;
}

// An address of either family, as 16 bytes with a family flag, so that a
// CIDR range and a host compare only within one family.
struct Address {
  bool v6 = false;
  IPv6 bytes{};
};
std::optional<Address> parseAddress(std::string_view s) {
  if (auto v4 = parseIPv4(s)) {
    Address a;
    // An IPv4 address fills the first four bytes and the rest stay zero, so two addresses of one
    // family can be compared as whole arrays.
    std::copy(v4->begin(), v4->end(), a.bytes.begin());
    return a;
  }
  if (auto v6 = parseIPv6(s)) return Address{true, *v6};
  return std::nullopt;
}

bool inRange(const Address& host, const Address& net, unsigned bits) {
  if (host.v6 != net.v6) return false;
  for (unsigned i = 0; i < bits; ++i) {
    unsigned mask = 0x80u >> (i % 8);
    if ((host.bytes[i / 8] & mask) != (net.bytes[i / 8] & mask)) return false;
  }
  return true;
}

// The entry must contain a "/", which matchEntry has made sure of. A malformed range matches
// nothing rather than failing the whole list, and so does any range when the host is a name, where
// `host` is empty.
bool matchCIDR(std::string_view entry, const std::optional<Address>& host) {
  size_t slash = entry.find('/');
  std::string_view net = entry.substr(0, slash);
  if (net.size() >= 2 && net.front() == '[' && net.back() == ']') {
    net = net.substr(1, net.size() - 2);
  }
  auto addr = parseAddress(net);
  std::string_view bitsText = entry.substr(slash + 1);
  // At most three characters, all digits, so the stoi below can neither throw nor overflow.
  if (!addr || bitsText.empty() || bitsText.size() > 3 ||
      !std::all_of(bitsText.begin(), bitsText.end(),
                   [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  unsigned bits = static_cast<unsigned>(std::stoi(std::string(bitsText)));
  if (bits > (addr->v6 ? 128u : 32u)) return false;
  return host && inRange(*host, *addr, bits);
}

// Expects `host` as normalHost returns it and `hostAddr` parsed from that same text; only the
// entry is put in lower case here.
bool matchEntry(std::string_view raw, const std::string& host,
                const std::optional<Address>& hostAddr, uint16_t port) {
  std::string entry = lowerASCII(raw);
  if (entry.find('/') != std::string::npos) return matchCIDR(entry, hostAddr);
  auto hp = splitHostPort(entry);
  if (!hp) return false;
  if (hp->port != 0 && hp->port != port) return false;
  std::string_view name = hp->host;
  // An address entry is decided by its bytes alone, so two spellings of one IPv6 address match. It
  // never reaches the suffix rule for names.
  if (auto addr = parseAddress(name)) {
    return hostAddr && hostAddr->v6 == addr->v6 &&
           hostAddr->bytes == addr->bytes;
  }
  // Only the "*" goes here and the loop below takes the dots, so "*.example.com" means the same as
  // "example.com" and also matches that name itself.
  if (name.starts_with("*.")) name.remove_prefix(1);
  while (name.starts_with(".")) name.remove_prefix(1);
  if (name.size() > 1 && name.ends_with(".")) name.remove_suffix(1);
  if (name.empty()) return false;
  if (host == name) return true;
  // The character before the suffix must be a dot: "api.example.com" matches "example.com", but
  // "badexample.com" does not, having "d" at index 14 - 11 - 1 = 2.
  return host.size() > name.size() && host.ends_with(name) &&
         host[host.size() - name.size() - 1] == '.';
}

// A Windows-style wildcard pattern, letter case ignored.
bool globMatch(std::string_view pattern, std::string_view text) {
  // `star` is the position of the last "*" seen and `mark` the text position where the part after
  // it is being tried.
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || lowerASCII(pattern.substr(p, 1)) ==
                                         lowerASCII(text.substr(t, 1)))) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // On a mismatch the last "*" takes one more character and matching resumes behind it. For
      // "*ab" and "aab" the try at 0 fails on the second "a", and the try at 1 succeeds. Earlier
      // stars need no retry.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool bypassedBySystem(std::string_view list, const std::string& host) {
  for (std::string_view entry : split(list, ";, \t\r\n")) {
    if (equalFoldASCII(entry, "<local>")) {
      // The colon test keeps IPv6 literals out: they have no dot either, but are not local names.
      if (host.find('.') == std::string::npos &&
          host.find(':') == std::string::npos) {
        return true;
      }
      continue;
    }
    for (std::string_view scheme : {"http://", "https://"}) {
      if (entry.size() > scheme.size() &&
          equalFoldASCII(entry.substr(0, scheme.size()), scheme)) {
        entry.remove_prefix(scheme.size());
      }
    }
    if (entry.size() >= 2 && entry.front() == '[' && entry.back() == ']') {
      entry = entry.substr(1, entry.size() - 2);
    }
    if (globMatch(entry, host)) return true;
  }
  return false;
}

}  // namespace

std::string ProxyServer::hostPort() const {
  // A host with a colon needs brackets to keep its port apart: "::1" with port 1080 gives
  // "[::1]:1080".
  std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return h + ":" + std::to_string(port);
}

ProxyVariables readProxyVariables(
    const std::function<std::string(const char*)>& getenv) {
  auto any = [&](const char* upper, const char* lower) {
    // A variable set to the empty string counts as unset, so the lower-case spelling still gets
    // its turn.
    std::string v = getenv(upper);
    return v.empty() ? getenv(lower) : v;
  };
  return ProxyVariables{any("HTTPS_PROXY", "https_proxy"),
                        any("HTTP_PROXY", "http_proxy"),
                        any("NO_PROXY", "no_proxy")};
}

namespace {

// parseProxy with the scheme that a value without one has.
Result<ProxyServer> parseProxyAs(std::string_view value,
                                 std::string_view defaultScheme) {
  std::string_view rest = trimSpace(value);
  ProxyServer p;
  bool hasScheme = rest.find("://") != std::string_view::npos;
  std::string text = hasScheme ? std::string(rest) : "//" + std::string(rest);
  auto url = parseURL(text);
  // The last test refuses a value when the search for "://" and the URL grammar disagree on
  // whether it has a scheme.
  if (!url || !url->hasAuthority || hasScheme == url->scheme.empty()) {
    return Error(kInvalidProxy);
  }
  if (hasScheme) {
    p.scheme = lowerASCII(url->scheme);
    // Bare "socks" is not accepted as a written scheme; it can only arrive through
    // `defaultScheme`, which is not checked against this list.
    static const char* const kKnown[] = {"http",    "https",  "socks4",
                                         "socks4a", "socks5", "socks5h"};
    if (std::find(std::begin(kKnown), std::end(kKnown), p.scheme) ==
        std::end(kKnown)) {
      return Error(kInvalidProxy);
    }
  } else {
    p.scheme = std::string(defaultScheme);
  }
  if (url->hasUserInfo) {
    size_t start = text.find("//") + 2;
    std::string_view info(
        text.data() + start,
        static_cast<size_t>(url->hostPort.data() - text.data()) - start - 1);
    // Split at the first colon and before decoding: a password may contain colons, and a "%3A" in
    // the user name stays part of the name.
    size_t colon = info.find(':');
    p.hasCredentials = true;
    p.user = percentDecode(info.substr(0, colon));
    if (colon != std::string_view::npos) {
      p.password = percentDecode(info.substr(colon + 1));
    }
  }
  uint16_t port = 0;
  // A bare IPv6 address takes up the whole text, so no port can follow and the scheme's default
  // applies.
  if (parseIPv6(url->hostPort)) {
    p.host = std::string(url->hostPort);
  } else {
    std::string_view host = unbracketedHost(*url);
    bool bracketed = host.size() != url->host.size();
    if (bracketed ? !parseIPv6(host) : !validProxyHostName(host)) {
      return Error(kInvalidProxy);
    }
    auto named = portNumber(*url);
    if (!named) return Error(kInvalidProxy);
    p.host = std::string(host);
    port = *named;
  }
  p.port = port != 0 ? port : defaultPort(p.scheme);
  return p;
}

}  // namespace

Result<ProxyServer> parseProxy(std::string_view value) {
  return parseProxyAs(value, "http");
}

bool excludedByNoProxy(std::string_view list, const ProxyTarget& target) {
  list = trimSpace(list);
  if (list == "*") return true;
  std::string host = normalHost(target.host);
  auto hostAddr = parseAddress(host);
  for (std::string_view entry : split(list, ", \t")) {
    if (matchEntry(entry, host, hostAddr, target.port)) return true;
  }
  return false;
}

Result<ProxyChoice> chooseProxy(const ProxyVariables& vars,
                                const ProxyTarget& target) {
  ProxyChoice c;
  // Tested before any proxy value is read, so a malformed variable does not fail a direct target.
  // An excepted host is kDirect even when no proxy variable is set, which a caller can tell from
  // kUnset.
  if (isLoopbackHost(target.host) || excludedByNoProxy(vars.noProxy, target)) {
    c.kind = ProxyChoice::Kind::kDirect;
    return c;
  }
  std::string_view value =
      trimSpace(target.https ? vars.httpsProxy : vars.httpProxy);
  if (value.empty()) return c;
  auto server = parseProxy(value);
  if (!server) return server.error();
  c.kind = ProxyChoice::Kind::kProxy;
  c.server = std::move(*server);
  return c;
}

Result<SystemProxyChoice> chooseSystemProxy(const SystemProxySettings& s,
                                            const ProxyTarget& target) {
  SystemProxyChoice c;
  std::string host = normalHost(target.host);
  // Uses the normalised host, so "localhost." with a final dot counts as loopback too.
  if (isLoopbackHost(host)) return c;
  std::string_view script = trimSpace(s.autoConfigUrl);
  // A script takes precedence over the manual settings: neither the bypass list nor the proxy list
  // is consulted then.
  if (!script.empty() || s.autoDetect) {
    c.kind = SystemProxyChoice::Kind::kAutoConfig;
    c.autoConfigUrl = std::string(script);
    c.autoDetect = s.autoDetect;
    return c;
  }
  if (bypassedBySystem(s.bypass, host)) return c;
  return chooseFromProxyList(s.proxyServer, target.https);
}

// Sorts the entries into three groups and returns the first non-empty one whole, never a mixture.
// For "http=a:1;b:2" an http target gets only a:1, while an https target skips the first entry and
// gets b:2.
Result<std::vector<ProxyRoute>> routesFromProxyList(std::string_view list,
                                                    bool https) {
  std::vector<ProxyRoute> forScheme, plain, socks;
  auto entries = split(list, "; \t\r\n");
  for (size_t i = 0; i < entries.size(); ++i) {
    std::string_view entry = entries[i];
    if (equalFoldASCII(entry, "DIRECT")) {
      plain.push_back(ProxyRoute{});
      continue;
    }
    // A script's "PROXY host:port": the keyword names the kind of the
    // server after it.
    std::optional<std::string_view> keywordScheme;
    for (auto [word, scheme] : {std::pair{"PROXY", "http"},
                                {"HTTP", "http"},
                                {"HTTPS", "https"},
                                {"SOCKS", "socks"},
                                {"SOCKS4", "socks4"},
                                {"SOCKS5", "socks5"}}) {
      if (equalFoldASCII(entry, word)) keywordScheme = scheme;
    }
    if (keywordScheme) {
      // White space separates entries, so a keyword and its server are two of them and the index
      // moves on to the second. "PROXY a:1; DIRECT" gives the route a:1, then a direct one. A
      // keyword at the end of the list is an error.
      if (++i == entries.size()) return Error(kInvalidProxy);
      auto server = parseProxyAs(entries[i], *keywordScheme);
      if (!server) return server.error();
      (keywordScheme->starts_with("socks") ? socks : plain)
          .push_back(ProxyRoute{false, std::move(*server)});
      continue;
    }
    // "scheme=server": an "=" before any "://" ends a prefix.
    size_t eq = entry.find('=');
    size_t sep = entry.find("://");
    std::vector<ProxyRoute>* group = &plain;
    std::string_view defaultScheme = "http";
    if (eq != std::string_view::npos &&
        (sep == std::string_view::npos || eq < sep)) {
      std::string prefix = lowerASCII(entry.substr(0, eq));
      entry.remove_prefix(eq + 1);
      if (prefix == "socks") {
        group = &socks;
        defaultScheme = "socks";
      } else if (prefix == (https ? "https" : "http")) {
        group = &forScheme;
      } else if (prefix.empty()) {
        return Error(kInvalidProxy);
      } else {
        // Skipped before parsing, so a malformed server for another scheme does not fail this
        // request.
        continue;  // another scheme's proxy
      }
    }
    auto server = parseProxyAs(entry, defaultScheme);
    if (!server) return server.error();
    group->push_back(ProxyRoute{false, std::move(*server)});
  }
  for (auto* group : {&forScheme, &plain, &socks}) {
    if (!group->empty()) return std::move(*group);
  }
  return std::vector<ProxyRoute>{ProxyRoute{}};
}

Result<SystemProxyChoice> chooseFromProxyList(std::string_view list,
                                              bool https) {
  auto routes = routesFromProxyList(list, https);
  if (!routes) return routes.error();
  SystemProxyChoice c;
  // Only a lone direct route becomes kDirect; with "a:1; DIRECT" the direct route stays in the
  // list as the second one to try.
  if (routes->size() == 1 && routes->front().direct) return c;
  c.kind = SystemProxyChoice::Kind::kProxy;
  c.routes = std::move(*routes);
  return c;
}

}  // namespace kavlin
