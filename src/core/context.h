// Cancellation contexts: a tree in which cancelling a node ends it and all its
// descendants, and a node may carry a deadline on the monotonic clock. Waits
// and network transfers register a waker so they end the moment a context
// does, not at their next poll.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/result.h"

namespace kavlin {

using Clock = std::chrono::steady_clock;

class Context;
using ContextPtr = std::shared_ptr<Context>;

class Context : public std::enable_shared_from_this<Context> {
 public:
  // A root that never ends unless cancelled.
  static ContextPtr background();
  static ContextPtr withCancel(const ContextPtr& parent);
  // Ends at `deadline` or with the parent, whichever comes first.
  static ContextPtr withDeadline(const ContextPtr& parent,
                                 Clock::time_point deadline);
  static ContextPtr withTimeout(const ContextPtr& parent,
                                Clock::duration timeout) {
    return withDeadline(parent, Clock::now() + timeout);
  }

  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // Safe from any thread, including an interrupt watcher.
  void cancel();
  bool done() const;
  // Canceled or deadline error once done(); a plain error before.
  Error err() const;
  // The earliest deadline of this context and its ancestors.
  std::optional<Clock::time_point> deadline() const;

  // Blocks until `until` or the end of the context. Returns true when the
  // time came, false when the context ended first.
  bool sleepUntil(Clock::time_point until);
  bool sleepFor(Clock::duration d) { return sleepUntil(Clock::now() + d); }

  // Registers a callback run (on the cancelling thread) when this context is
  // cancelled. Deadlines do not run wakers: waiters bound their own waits by
  // deadline(). Returns a handle for removeWaker.
  int addWaker(std::function<void()> fn);
  void removeWaker(int handle);

 private:
  Context() = default;
  void cancelWith(Error::Kind why);
  bool cancelled() const;

  ContextPtr parent_;
  std::optional<Clock::time_point> deadline_;
  mutable std::mutex mu_;
  bool cancelled_ = false;
  Error::Kind why_ = Error::Kind::kCanceled;
  int nextWaker_ = 0;
  int parentWaker_ = -1;
  std::map<int, std::function<void()>> wakers_;
};

// Removes a waker when it goes out of scope.
class WakerGuard {
 public:
  WakerGuard(ContextPtr ctx, std::function<void()> fn)
      : ctx_(std::move(ctx)), id_(ctx_->addWaker(std::move(fn))) {}
  ~WakerGuard() { ctx_->removeWaker(id_); }
  WakerGuard(const WakerGuard&) = delete;
  WakerGuard& operator=(const WakerGuard&) = delete;

 private:
  ContextPtr ctx_;
  int id_;
};

}  // namespace kavlin
