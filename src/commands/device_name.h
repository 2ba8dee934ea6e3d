// The machine name sent with the start of a device login.
#pragma once

#include <string>
#include <string_view>

namespace kavlin {

// This machine's host name made safe to show on the approval page: every
// character outside [A-Za-z0-9_.-] (a multi-byte character, or a byte that
// is not valid UTF-8, counting as one) becomes "_", cut to 80 bytes;
// "unknown-host" when the system gives none.
std::string deviceHostName();
std::string cleanHostName(std::string_view raw);

}  // namespace kavlin
