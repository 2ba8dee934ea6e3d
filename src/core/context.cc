/*
 * Implements a tree of contexts in which cancellation is pushed down and deadlines are looked up.
 * Each child registers a waker with its parent, so cancelWith on a node reaches its live
 * descendants. A deadline starts no timer: done(), err() and sleepUntil() compare the clock with
 * the earliest deadline on the path to the root.
 */
#include "core/context.h"

namespace kavlin {

ContextPtr Context::background() { return ContextPtr(new Context()); }

ContextPtr Context::withCancel(const ContextPtr& parent) {
  ContextPtr c(new Context());
  c->parent_ = parent;
  // The child holds only a weak reference back through the waker, so a
  // released child never keeps running code on the parent's cancel.
  std::weak_ptr<Context> weak = c;
  c->parentWaker_ = parent->addWaker([weak] {
    if (auto child = weak.lock()) child->cancelWith(Error::Kind::kCanceled);
  });
  if (parent->cancelled()) c->cancelWith(Error::Kind::kCanceled);
  return c;
}

ContextPtr Context::withDeadline(const ContextPtr& parent,
                                 Clock::time_point deadline) {
  ContextPtr c = withCancel(parent);
  c->deadline_ = deadline;
  return c;
}

Context::~Context() {
  if (parent_ && parentWaker_ >= 0) parent_->removeWaker(parentWaker_);
}

void Context::cancel() { cancelWith(Error::Kind::kCanceled); }

void Context::cancelWith(Error::Kind why) {
  std::map<int, std::function<void()>> wakers;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (cancelled_) return;
    cancelled_ = true;
    why_ = why;
    // Takes the wakers out under the lock and runs them after it is released. A waker may drop the
    // last reference to a child, whose destructor calls removeWaker here and would deadlock on
    // mu_.
    wakers.swap(wakers_);
  }
  for (auto& [id, fn] : wakers) fn();
}

bool Context::cancelled() const {
  std::lock_guard<std::mutex> lock(mu_);
  return cancelled_;
}

std::optional<Clock::time_point> Context::deadline() const {
  std::optional<Clock::time_point> best = deadline_;
  if (parent_) {
    auto p = parent_->deadline();
    if (p && (!best || *p < *best)) best = p;
  }
  return best;
}

bool Context::done() const {
  if (cancelled()) return true;
  auto d = deadline();
  return d && Clock::now() >= *d;
}

Error Context::err() const {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (cancelled_) {
      return why_ == Error::Kind::kDeadline ? Error::deadlineExceeded()
                                            : Error::canceled();
    }
  }
  auto d = deadline();
  if (d && Clock::now() >= *d) return Error::deadlineExceeded();
  return Error("context still running");
}

int Context::addWaker(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Checked under the same lock as the insertion, so a concurrent cancel either finds this waker
    // in the map or is seen here.
    if (!cancelled_) {
      int id = nextWaker_++;
      wakers_.emplace(id, std::move(fn));
      return id;
    }
  }
  // Already cancelled: wake at once so the caller cannot miss it.
  fn();
  return -1;
}

void Context::removeWaker(int handle) {
  if (handle < 0) return;
  std::lock_guard<std::mutex> lock(mu_);
  wakers_.erase(handle);
}

bool Context::sleepUntil(Clock::time_point until) {
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    bool woken = false;
  };
  // Shared with the waker because removeWaker does not wait for a callback already running on the
  // cancelling thread, which may outlast this call.
  auto shared = std::make_shared<Shared>();
  WakerGuard guard(shared_from_this(), [shared] {
    std::lock_guard<std::mutex> lock(shared->mu);
    shared->woken = true;
    shared->cv.notify_all();
  });
  auto limit = until;
  auto d = deadline();
  if (d && *d < limit) limit = *d;
  {
    std::unique_lock<std::mutex> lock(shared->mu);
    shared->cv.wait_until(lock, limit, [&] { return shared->woken; });
  }
  // The end of the context wins a tie: with until equal to the deadline the result is false.
  if (done()) return false;
  return Clock::now() >= until;
}

}  // namespace kavlin
