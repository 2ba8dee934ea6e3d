/*
 * Runs delayed tasks one at a time on its own thread, timed by the steady clock so that changes to
 * the wall clock do not shift them.
 */
#include "scheduler.h"

namespace devserver {

Scheduler::Scheduler() : thread_([this] { loop(); }) {}

Scheduler::~Scheduler() { stop(); }

void Scheduler::after(Millis delay, std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    tasks_.emplace(
        std::chrono::steady_clock::now() + std::chrono::milliseconds(delay),
        std::move(task));
  }
  // The new task may be due before the one loop() is waiting for.
  cv_.notify_all();
}

void Scheduler::stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
    tasks_.clear();
  }
  cv_.notify_all();
  // This waits for a running task to end, so stop() must not be called from a task.
  if (thread_.joinable()) thread_.join();
}

void Scheduler::loop() {
  std::unique_lock<std::mutex> lock(mu_);
  while (!stopping_) {
    if (tasks_.empty()) {
      cv_.wait(lock);
      continue;
    }
    auto due = tasks_.begin()->first;
    if (std::chrono::steady_clock::now() < due) {
      cv_.wait_until(lock, due);
      continue;
    }
    // Taken out under the lock, since after() may change tasks_ while the task runs.
    auto task = std::move(tasks_.begin()->second);
    tasks_.erase(tasks_.begin());
    // Tasks take the state's lock; never hold ours while they run.
    lock.unlock();
    task();
    lock.lock();
  }
}

}  // namespace devserver
