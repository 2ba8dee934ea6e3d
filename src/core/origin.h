// The rules for an acceptable web origin.
#pragma once

#include <string>

#include "core/result.h"

namespace kavlin {

// The normalised origin (trailing "/" removed), or "provide a
// credential-free web origin" / "HTTPS is required except on loopback".
Result<std::string> validBase(const std::string& origin);

}  // namespace kavlin
