// Alone in its unit: a build that links another definition of
// streamSilenceLimit ahead of this library (the tests' short-silence copy)
// replaces only this.
#include "service/silence_limit.h"

#ifndef KAVLIN_SILENCE_LIMIT_SECONDS
#error "KAVLIN_SILENCE_LIMIT_SECONDS is set by the build"
#endif

namespace kavlin {

std::chrono::seconds streamSilenceLimit() {
  return std::chrono::seconds(KAVLIN_SILENCE_LIMIT_SECONDS);
}

}  // namespace kavlin
