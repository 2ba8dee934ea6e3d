// A request URL taken apart by the program itself, so that a transport never
// depends on a system URL parser (some read an IPv6 literal wrongly).
#pragma once

#include <cstdint>
#include <string>

#include "core/result.h"

namespace kavlin {

struct RequestURL {
  bool https = false;
  // The host as a connection needs it: an IPv6 literal without its
  // brackets, anything else as written.
  std::string host;
  uint16_t port = 0;   // the scheme's default when the URL names none
  std::string target;  // path and query, "/" when the URL has neither
};

// Splits "http(s)://host[:port][/path][?query]". Fails on another scheme,
// user information, an empty host, a host with a byte outside printable
// ASCII (an international name is not converted), a port outside 1-65535 and a
// fragment.
Result<RequestURL> splitRequestURL(const std::string& url);

}  // namespace kavlin
