/*
 * Answers both questions from the text of the host alone; isLoopbackHost parses addresses to
 * bytes, so different spellings of one address get the same answer.
 */
#include "core/loopback.h"

#include "core/ip_address.h"
#include "core/text.h"

namespace kavlin {

bool isLoopbackOriginName(std::string_view name) {
  return name == "127.0.0.1" || name == "localhost" || name == "::1";
}

bool isLoopbackHost(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (equalFoldASCII(host, "localhost")) return true;
  if (auto v4 = parseIPv4(host)) return (*v4)[0] == 127;
  auto v6 = parseIPv6(host);
  if (!v6) return false;
  const IPv6& a = *v6;
  for (size_t i = 0; i < 10; ++i) {
    if (a[i] != 0) return false;
  }
  if (a[10] == 0xFF && a[11] == 0xFF) return a[12] == 127;
  return a[10] == 0 && a[11] == 0 && a[12] == 0 && a[13] == 0 && a[14] == 0 &&
         a[15] == 1;
}

}  // namespace kavlin
