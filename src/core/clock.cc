/*
 * Implements Timekeeper on the system's clocks, leaving sleeps to the context, through one shared
 * stateless object built on first use.
 */
#include "core/clock.h"

namespace kavlin {
namespace {

class RealTime final : public Timekeeper {
 public:
  Clock::time_point now() const override { return Clock::now(); }
  WallTime wallNow() const override { return kavlin::wallNow(); }
  bool sleepUntil(const ContextPtr& ctx, Clock::time_point until) override {
    return ctx->sleepUntil(until);
  }
};

}  // namespace

Timekeeper& realTime() {
  static RealTime real;
  return real;
}

}  // namespace kavlin
