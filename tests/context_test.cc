// Cancellation: the interrupt reaches a pending wait at once, later
// interrupts are absorbed, and deadlines end waits on time.
#include "core/context.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "harness.h"
#include "platform/platform.h"

namespace kavlin {
namespace {

using namespace std::chrono_literals;
using testing_kavlin::kSchedulingMargin;

// The interrupt case's checks, in a process of its own: the interrupt
// subscription is installed once per process and stays. Returns the first
// check that failed, or "" when all held.
std::string interruptCase() {
  auto root = Context::background();
  platform::subscribeInterrupt(root);
  auto child = Context::withTimeout(root, 1h);

  Clock::time_point raisedAt;
  std::thread raiser([&] {
    std::this_thread::sleep_for(100ms);
    raisedAt = Clock::now();
    kill(getpid(), SIGINT);
  });
  bool timeCame = child->sleepFor(30s);
  auto endedAt = Clock::now();
  raiser.join();

  if (timeCame) return "the wait ran its course";
  if (endedAt - raisedAt >= 50ms + kSchedulingMargin)
    return "the wait ended late";
  if (!root->done() || !child->done()) return "a context is not done";
  if (child->err().message() != "context canceled")
    return "error: " + child->err().message();

  // A second interrupt neither ends the process nor disturbs new waits.
  // raise() runs the handler on this thread before it returns, so the
  // interrupt has been taken once it does, with no wait for its delivery.
  raise(SIGINT);
  auto fresh = Context::background();
  auto t0 = Clock::now();
  if (!fresh->sleepFor(30ms)) return "a new wait was ended";
  if (Clock::now() - t0 < 30ms) return "a new wait ended early";
  return "";
}

TEST(Context, InterruptEndsAWaitAtOnceAndLaterOnesAreAbsorbed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::string failed = interruptCase();
        std::fprintf(stderr, "%s\n", failed.empty() ? "held" : failed.c_str());
        std::_Exit(failed.empty() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "held");
}

TEST(Context, DeadlineEndsAChildWaitOnTime) {
  auto root = Context::background();
  auto child = Context::withTimeout(root, 120ms);
  auto grandchild = Context::withCancel(child);
  auto t0 = Clock::now();
  EXPECT_FALSE(grandchild->sleepFor(10s));
  auto took = Clock::now() - t0;
  EXPECT_GE(took, 120ms);
  EXPECT_LT(took, 120ms + kSchedulingMargin);
  EXPECT_EQ(grandchild->err().message(), "context deadline exceeded");
  EXPECT_FALSE(root->done());
  // The earlier of timer and deadline wins.
  auto later = Context::withTimeout(root, 10s);
  t0 = Clock::now();
  EXPECT_TRUE(later->sleepFor(40ms));
  EXPECT_LT(Clock::now() - t0, 40ms + kSchedulingMargin);
}

TEST(Context, CancelReachesDescendantsAndWakers) {
  auto root = Context::background();
  auto child = Context::withTimeout(root, 1h);
  int woken = 0;
  {
    WakerGuard g(child, [&] { ++woken; });
    std::thread t([&] {
      std::this_thread::sleep_for(30ms);
      root->cancel();
    });
    auto t0 = Clock::now();
    EXPECT_FALSE(child->sleepFor(10s));
    EXPECT_LT(Clock::now() - t0, 30ms + kSchedulingMargin);
    t.join();
  }
  EXPECT_EQ(woken, 1);
  // A context born of a cancelled parent is done, and a waker added late
  // runs at once.
  auto late = Context::withCancel(root);
  EXPECT_TRUE(late->done());
  late->addWaker([&] { ++woken; });
  EXPECT_EQ(woken, 2);
}

}  // namespace
}  // namespace kavlin
