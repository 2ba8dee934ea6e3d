// How long one exchange with the service may take, from sending the request
// to the end of its answer, event streams included: a service that trickles
// an answer or never ends a stream is cut off after this.
#pragma once

#include <chrono>

namespace kavlin {

// 360 seconds in the program as shipped. The value is a build setting
// (KAVLIN_EXCHANGE_LIMIT_SECONDS) so that the tests can build a copy of the
// program with a short limit and see the cut without a six-minute wait.
std::chrono::seconds exchangeLimit();

}  // namespace kavlin
