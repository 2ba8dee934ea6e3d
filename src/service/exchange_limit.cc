// Alone in its unit: a build that links another definition of exchangeLimit
// ahead of this library (the tests' short-limit copy) replaces only this.
#include "service/exchange_limit.h"

#ifndef KAVLIN_EXCHANGE_LIMIT_SECONDS
#error "KAVLIN_EXCHANGE_LIMIT_SECONDS is set by the build"
#endif

namespace kavlin {

std::chrono::seconds exchangeLimit() {
  return std::chrono::seconds(KAVLIN_EXCHANGE_LIMIT_SECONDS);
}

}  // namespace kavlin
