// A Timekeeper whose sleeps return at once: it moves its clocks forward by
// the time asked for and records each sleep. Its clocks run with the real
// ones plus all the time skipped, so a deadline computed from it is never
// earlier than the real one. The context's own deadline is not consulted:
// tests that prove deadlines use real time.
#pragma once

#include <chrono>
#include <mutex>
#include <vector>

#include "core/clock.h"

namespace testing_kavlin {

class FakeTime final : public kavlin::Timekeeper {
 public:
  kavlin::Clock::time_point now() const override {
    return kavlin::Clock::now() + skipped();
  }
  kavlin::WallTime wallNow() const override {
    auto s = std::chrono::duration_cast<std::chrono::seconds>(skipped());
    kavlin::WallTime t = kavlin::wallNow().plusSeconds(s.count());
    int64_t ns = t.nsec + std::chrono::nanoseconds(skipped() - s).count();
    if (ns >= 1000000000) {
      t = t.plusSeconds(1);
      ns -= 1000000000;
    }
    t.nsec = static_cast<int32_t>(ns);
    return t;
  }
  bool sleepUntil(const kavlin::ContextPtr& ctx,
                  kavlin::Clock::time_point until) override {
    if (ctx->done()) return false;
    auto d = until - now();
    if (d < kavlin::Clock::duration::zero())
      d = kavlin::Clock::duration::zero();
    std::lock_guard<std::mutex> lock(mu_);
    sleeps_.push_back(std::chrono::round<std::chrono::milliseconds>(d));
    skipped_ += d;
    return true;
  }

  // The sleeps asked for so far, in order.
  std::vector<std::chrono::milliseconds> sleeps() const {
    std::lock_guard<std::mutex> lock(mu_);
    return sleeps_;
  }
  kavlin::Clock::duration skipped() const {
    std::lock_guard<std::mutex> lock(mu_);
    return skipped_;
  }

 private:
  mutable std::mutex mu_;
  kavlin::Clock::duration skipped_{0};
  std::vector<std::chrono::milliseconds> sleeps_;
};

}  // namespace testing_kavlin
