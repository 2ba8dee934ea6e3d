// The one URL grammar (RFC 3986's split into scheme, authority, path, query
// and fragment) that every URL the program judges goes through: the origins
// it is given and the links the service hands back.
#pragma once

#include <optional>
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

// The host of a parsed URL as a name: IP-literal brackets removed.
std::string_view hostName(const URLParts& url);

}  // namespace kavlin
