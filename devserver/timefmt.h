// Wall-clock time as the stand-in keeps it: milliseconds since the Unix epoch,
// which the state file stores as plain numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace devserver {

using Millis = int64_t;

Millis nowMillis();
// "2025-01-02T03:04:05Z" (UTC, whole seconds).
std::string rfc3339(Millis t);
// "03:04:05 UTC".
std::string clockTime(Millis t);
// A duration option: a whole number with an optional unit ms, s, m or h
// (seconds when there is none). nullopt when malformed or negative.
std::optional<Millis> parseDuration(std::string_view text);

}  // namespace devserver
