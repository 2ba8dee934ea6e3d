// The grammar of integers and durations as the program reads them from its
// options: integers with base prefixes (0x, 0o, 0b, a lone leading 0 for
// octal) and underscores between digits; durations as a sum of terms such
// as "1h30m" or "1.5s". Pure; no locale.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "core/result.h"

namespace kavlin {

// A signed 64-bit integer. Fails with "invalid integer" or "integer out of
// range".
Result<int64_t> parseInt64(const std::string& text);

// A signed duration in nanoseconds: terms of a number (with an optional
// fraction) and a unit (ns, us, µs, ms, s, m, h); "0" alone needs no unit.
// Fails with "invalid duration", also when the sum overflows.
Result<std::chrono::nanoseconds> parseDuration(const std::string& text);

}  // namespace kavlin
