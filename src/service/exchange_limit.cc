// Alone in its unit, compiled once per limit: each program links exactly one
// of these (cmake/limits.cmake).
#include "service/exchange_limit.h"

#ifndef KAVLIN_EXCHANGE_LIMIT_SECONDS
#error "KAVLIN_EXCHANGE_LIMIT_SECONDS is set by the build"
#endif

namespace kavlin {

std::chrono::seconds exchangeLimit() {
  return std::chrono::seconds(KAVLIN_EXCHANGE_LIMIT_SECONDS);
}

}  // namespace kavlin
