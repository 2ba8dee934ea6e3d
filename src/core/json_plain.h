// The plain-text form of decoded values, for output that is not JSON.
#pragma once

#include <string>

#include "core/json_value.h"

namespace kavlin {

// The plain-text form of a number: exponent (at least two digits) below
// 1e-4 or from 1e6 ("1e+06"), plain decimal otherwise.
std::string formatNumberPlain(double d);
// The plain-text form of a decoded value: strings unchanged, null as
// "<nil>", "[a b]", "map[k:v]".
std::string plainText(const Json& v);

}  // namespace kavlin
