// Which hosts are this machine. Two questions with different answers: a
// plain-HTTP origin is allowed only for three exact names, while the
// transport reaches any loopback host directly, whatever the proxy settings.
#pragma once

#include <string_view>

namespace kavlin {

// True for exactly "127.0.0.1", "localhost" and "::1" (no brackets, letter
// case as shown): the hosts an origin may name over plain HTTP.
bool isLoopbackOriginName(std::string_view name);

// True for "localhost" in any letter case and every loopback address in any
// of its textual forms: 127.0.0.0/8, ::1 and IPv4-mapped 127.x.y.z, with or
// without IP-literal brackets.
bool isLoopbackHost(std::string_view host);

}  // namespace kavlin
