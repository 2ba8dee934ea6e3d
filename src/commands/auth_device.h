// The start of a device login: the machine name sent with it and the checks
// an answer must pass before anything of it is shown or kept.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace kavlin {

// The machine's host name made safe to show on the approval page: every
// character outside [A-Za-z0-9_.-] (a multi-byte character, or a byte that
// is not valid UTF-8, counting as one) becomes "_", cut to 80 bytes;
// "unknown-host" when the system gives none.
std::string hostname();
std::string cleanHostName(std::string_view raw);

struct DeviceGrant {
  std::string deviceCode;
  std::string userCode;
  std::string verificationURI;
  int64_t expiresIn = 0;  // whole seconds
  int64_t interval = 0;   // whole seconds
};

// The answer's grant when it is trustworthy: a verification link on
// `origin` itself that does not carry the device code, a 64-hex device code,
// a user code of two groups of four unambiguous characters, expires_in in
// [1, 600] and interval in [5, 60]; nullopt otherwise.
std::optional<DeviceGrant> checkDeviceAnswer(const Json& answer,
                                             const std::string& origin);

// "scheme://host[:port]" of an absolute link, the scheme in lower case and
// the host as written; nullopt when the link does not parse as a URL or
// carries user information.
std::optional<std::string> linkOrigin(std::string_view link);

}  // namespace kavlin
