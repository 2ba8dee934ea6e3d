// Cancellation: the interrupt reaches a pending wait at once, later
// interrupts are absorbed, and deadlines end waits on time.
#include "core/context.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "platform/platform.h"

namespace kavlin {
namespace {

using namespace std::chrono_literals;

TEST(Context, InterruptEndsAWaitAtOnceAndLaterOnesAreAbsorbed) {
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

  EXPECT_FALSE(timeCame);
  EXPECT_LT(endedAt - raisedAt, 50ms);
  EXPECT_TRUE(root->done());
  EXPECT_TRUE(child->done());
  EXPECT_EQ(child->err().message(), "context canceled");

  // A second interrupt neither ends the process nor disturbs new waits.
  kill(getpid(), SIGINT);
  std::this_thread::sleep_for(50ms);
  auto fresh = Context::background();
  auto t0 = Clock::now();
  EXPECT_TRUE(fresh->sleepFor(30ms));
  EXPECT_GE(Clock::now() - t0, 30ms);
}

TEST(Context, DeadlineEndsAChildWaitOnTime) {
  auto root = Context::background();
  auto child = Context::withTimeout(root, 120ms);
  auto grandchild = Context::withCancel(child);
  auto t0 = Clock::now();
  EXPECT_FALSE(grandchild->sleepFor(10s));
  auto took = Clock::now() - t0;
  EXPECT_GE(took, 120ms);
  EXPECT_LT(took, 170ms);
  EXPECT_EQ(grandchild->err().message(), "context deadline exceeded");
  EXPECT_FALSE(root->done());
  // The earlier of timer and deadline wins.
  auto later = Context::withTimeout(root, 10s);
  t0 = Clock::now();
  EXPECT_TRUE(later->sleepFor(40ms));
  EXPECT_LT(Clock::now() - t0, 90ms);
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
    EXPECT_LT(Clock::now() - t0, 80ms);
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
