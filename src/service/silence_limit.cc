// Alone in its unit, compiled once per limit: each program links exactly one
// of these (cmake/limits.cmake).
#include "service/silence_limit.h"

#ifndef KAVLIN_SILENCE_LIMIT_SECONDS
#error "KAVLIN_SILENCE_LIMIT_SECONDS is set by the build"
#endif

namespace kavlin {

std::chrono::seconds streamSilenceLimit() {
  return std::chrono::seconds(KAVLIN_SILENCE_LIMIT_SECONDS);
}

}  // namespace kavlin
