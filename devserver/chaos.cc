/*
 * Decides at random when to cause trouble. Concurrent callers share one generator, so each draw
 * holds mu_; enabled_ is fixed at construction and read without it.
 */
#include "chaos.h"

namespace devserver {

Chaos::Chaos(bool enabled) : enabled_(enabled), rng_(std::random_device{}()) {}

Millis Chaos::delay() {
  if (!enabled_) return 0;
  std::lock_guard<std::mutex> lock(mu_);
  // One draw in five delays, by 200 to 1500 ms.
  if (std::uniform_int_distribution<int>(0, 4)(rng_) != 0) return 0;
  return std::uniform_int_distribution<Millis>(200, 1500)(rng_);
}

bool Chaos::unavailable() {
  if (!enabled_) return false;
  std::lock_guard<std::mutex> lock(mu_);
  return std::uniform_int_distribution<int>(0, 7)(rng_) == 0;
}

int Chaos::cutStreamAfter() {
  if (!enabled_) return 0;
  std::lock_guard<std::mutex> lock(mu_);
  return std::uniform_int_distribution<int>(1, 3)(rng_);
}

}  // namespace devserver
