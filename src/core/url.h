// The one URL grammar (RFC 3986's split into scheme, authority, path, query
// and fragment) that every URL the program judges goes through: the origins
// it is given and the links the service hands back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kavlin {

struct URLParts {
  std::string_view scheme;    // as written; empty when there is none
  bool hasAuthority = false;  // "//" followed the scheme
  bool hasUserInfo = false;   // an "@" in the authority
  std::string_view hostPort;  // the authority after any user information
  std::string_view host;      // hostPort without its port
  std::string_view path;
  std::optional<std::string_view> query;     // after the first "?"
  std::optional<std::string_view> fragment;  // after the first "#"
};

// The parts of `text`, viewing into it; nullopt when it is not a URL: a
// control byte anywhere, a text that starts with ":", a port that is not
// decimal, a host byte outside the unreserved and sub-delimiter characters
// (":" and IP-literal brackets aside; bytes past ASCII pass), a host escape
// of an ASCII byte other than "%" itself, or a "%" in the host, path or
// fragment that does not start a two-digit escape. The query is not judged.
std::optional<URLParts> parseURL(std::string_view text);

// The host of a parsed URL as a connection or a name check needs it:
// IP-literal brackets removed.
std::string_view unbracketedHost(const URLParts& url);

// The port a parsed URL names: 0 when it names none ("host" or "host:"),
// nullopt when it is outside 1-65535.
std::optional<uint16_t> portNumber(const URLParts& url);

// "scheme://host[:port]" of an absolute link, the scheme in lower case and
// the host as written; nullopt when the link does not parse as a URL or
// carries user information.
std::optional<std::string> linkOrigin(std::string_view link);

// Escapes one path segment: bytes other than ASCII letters, digits and
// - _ . ~ $ & + : = @ become %XX (upper-case hex), so "/", "?", "#" and "%"
// can never leave the segment.
std::string escapePathSegment(std::string_view s);
// Escapes a query component (form encoding): bytes other than letters,
// digits and - _ . ~ become %XX; a space becomes "+".
std::string escapeQueryComponent(std::string_view s);

}  // namespace kavlin
