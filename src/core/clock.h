// Time as the waiting loops see it: the monotonic clock, the wall clock and
// a sleep that the context can end. The loops take it as a parameter so that
// a test can stand in a clock whose sleeps return at once.
#pragma once

#include "core/context.h"
#include "core/rfc3339.h"

namespace kavlin {

class Timekeeper {
 public:
  virtual ~Timekeeper() = default;
  virtual Clock::time_point now() const = 0;
  virtual WallTime wallNow() const = 0;
  // Waits until `until` on this clock or the end of `ctx`, whichever comes
  // first. True when the time came, false when the context ended first.
  virtual bool sleepUntil(const ContextPtr& ctx, Clock::time_point until) = 0;
  bool sleepFor(const ContextPtr& ctx, Clock::duration d) {
    return sleepUntil(ctx, now() + d);
  }
};

// The system's clocks, and sleeps that the context's cancellation and
// deadline wake.
Timekeeper& realTime();

}  // namespace kavlin
