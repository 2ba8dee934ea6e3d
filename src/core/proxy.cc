#include "core/proxy.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "core/ip_address.h"
#include "core/loopback.h"
#include "core/text.h"

namespace kavlin {
namespace {

const char* const kInvalidProxy = "invalid proxy";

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

std::optional<uint16_t> parsePort(std::string_view s) {
  if (s.empty() || s.size() > 5) return std::nullopt;
  unsigned v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v == 0 || v > 65535) return std::nullopt;
  return static_cast<uint16_t>(v);
}

// A host and an optional port: "[v6]", "[v6]:p", a bare IPv6 address
// (never with a port), "name" or "name:p". The port is empty when absent;
// nullopt when the text is not of that shape.
struct HostPort {
  std::string host;
  std::string_view port;
};
std::optional<HostPort> splitHostPort(std::string_view s) {
  if (s.starts_with("[")) {
    size_t close = s.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view inner = s.substr(1, close - 1);
    std::string_view rest = s.substr(close + 1);
    if (!parseIPv6(inner)) return std::nullopt;
    if (!rest.empty() && !rest.starts_with(":")) return std::nullopt;
    return HostPort{std::string(inner), rest.empty() ? rest : rest.substr(1)};
  }
  if (parseIPv6(s)) return HostPort{std::string(s), {}};
  size_t colon = s.find(':');
  if (colon == std::string_view::npos) return HostPort{std::string(s), {}};
  if (s.find(':', colon + 1) != std::string_view::npos) return std::nullopt;
  return HostPort{std::string(s.substr(0, colon)), s.substr(colon + 1)};
}

bool validHostName(std::string_view h) {
  if (h.empty()) return false;
  return std::none_of(h.begin(), h.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7F || c == '@' || c == '/' || c == '[' ||
           c == ']' || c == '\\' || c == '%';
  });
}

uint16_t defaultPort(std::string_view scheme) {
  if (scheme == "https") return 443;
  if (scheme.starts_with("socks")) return 1080;
  return 80;
}

// The host as the rules compare it: no brackets, lower case, no final dot.
std::string normalHost(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  std::string h = lowerASCII(host);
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

bool matchCIDR(std::string_view entry, const std::optional<Address>& host) {
  size_t slash = entry.find('/');
  std::string_view net = entry.substr(0, slash);
  if (net.size() >= 2 && net.front() == '[' && net.back() == ']') {
    net = net.substr(1, net.size() - 2);
  }
  auto addr = parseAddress(net);
  std::string_view bitsText = entry.substr(slash + 1);
  if (!addr || bitsText.empty() || bitsText.size() > 3 ||
      !std::all_of(bitsText.begin(), bitsText.end(),
                   [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  unsigned bits = static_cast<unsigned>(std::stoi(std::string(bitsText)));
  if (bits > (addr->v6 ? 128u : 32u)) return false;
  return host && inRange(*host, *addr, bits);
}

bool matchEntry(std::string_view raw, const std::string& host,
                const std::optional<Address>& hostAddr, uint16_t port) {
  std::string entry = lowerASCII(raw);
  if (entry.find('/') != std::string::npos) return matchCIDR(entry, hostAddr);
  auto hp = splitHostPort(entry);
  if (!hp) return false;
  if (!hp->port.empty()) {
    auto p = parsePort(hp->port);
    if (!p || *p != port) return false;
  }
  std::string_view name = hp->host;
  if (auto addr = parseAddress(name)) {
    return hostAddr && hostAddr->v6 == addr->v6 &&
           hostAddr->bytes == addr->bytes;
  }
  if (name.starts_with("*.")) name.remove_prefix(1);
  while (name.starts_with(".")) name.remove_prefix(1);
  if (name.size() > 1 && name.ends_with(".")) name.remove_suffix(1);
  if (name.empty()) return false;
  if (host == name) return true;
  return host.size() > name.size() && host.ends_with(name) &&
         host[host.size() - name.size() - 1] == '.';
}

// A Windows-style wildcard pattern, letter case ignored.
bool globMatch(std::string_view pattern, std::string_view text) {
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
  std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return h + ":" + std::to_string(port);
}

ProxyVariables readProxyVariables(
    const std::function<std::string(const char*)>& getenv) {
  auto any = [&](const char* upper, const char* lower) {
    std::string v = getenv(upper);
    return v.empty() ? getenv(lower) : v;
  };
  return ProxyVariables{any("HTTPS_PROXY", "https_proxy"),
                        any("HTTP_PROXY", "http_proxy"),
                        any("NO_PROXY", "no_proxy")};
}

Result<ProxyServer> parseProxy(std::string_view value) {
  std::string_view rest = trimSpace(value);
  ProxyServer p;
  size_t sep = rest.find("://");
  if (sep != std::string_view::npos) {
    p.scheme = lowerASCII(rest.substr(0, sep));
    rest.remove_prefix(sep + 3);
    static const char* const kKnown[] = {"http",    "https",  "socks4",
                                         "socks4a", "socks5", "socks5h"};
    if (std::find(std::begin(kKnown), std::end(kKnown), p.scheme) ==
        std::end(kKnown)) {
      return Error(kInvalidProxy);
    }
  } else {
    p.scheme = "http";
  }
  rest = rest.substr(0, rest.find_first_of("/?#"));
  size_t at = rest.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view info = rest.substr(0, at);
    rest.remove_prefix(at + 1);
    size_t colon = info.find(':');
    p.hasCredentials = true;
    p.user = percentDecode(info.substr(0, colon));
    if (colon != std::string_view::npos) {
      p.password = percentDecode(info.substr(colon + 1));
    }
  }
  auto hp = splitHostPort(rest);
  if (!hp || !(parseIPv6(hp->host) || validHostName(hp->host))) {
    return Error(kInvalidProxy);
  }
  p.host = hp->host;
  if (hp->port.empty()) {
    p.port = defaultPort(p.scheme);
  } else if (auto port = parsePort(hp->port)) {
    p.port = *port;
  } else {
    return Error(kInvalidProxy);
  }
  return p;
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
  if (isLoopbackHost(host)) return c;
  if (!trimSpace(s.autoConfigUrl).empty()) {
    c.kind = SystemProxyChoice::Kind::kAutoConfig;
    c.autoConfigUrl = std::string(trimSpace(s.autoConfigUrl));
    return c;
  }
  if (bypassedBySystem(s.bypass, host)) return c;
  // A plain entry serves every scheme; "scheme=" entries only their own.
  std::string_view want = target.https ? "https" : "http";
  std::optional<std::string_view> chosen;
  for (std::string_view entry : split(s.proxyServer, "; \t")) {
    size_t eq = entry.find('=');
    if (eq == std::string_view::npos) {
      if (!chosen) chosen = entry;
    } else if (equalFoldASCII(trimSpace(entry.substr(0, eq)), want)) {
      chosen = trimSpace(entry.substr(eq + 1));
      break;
    }
  }
  if (!chosen || chosen->empty()) return c;
  auto server = parseProxy(*chosen);
  if (!server) return server.error();
  c.kind = SystemProxyChoice::Kind::kProxy;
  c.server = std::move(*server);
  return c;
}

Result<SystemProxyChoice> chooseFromProxyList(std::string_view list) {
  SystemProxyChoice c;
  auto entries = split(list, ";");
  if (entries.empty()) return c;
  std::string_view first = entries.front();
  if (equalFoldASCII(first, "DIRECT")) return c;
  if (first.size() > 6 && equalFoldASCII(first.substr(0, 6), "PROXY ")) {
    first = trimSpace(first.substr(6));
  }
  auto server = parseProxy(first);
  if (!server) return server.error();
  c.kind = SystemProxyChoice::Kind::kProxy;
  c.server = std::move(*server);
  return c;
}

}  // namespace kavlin
