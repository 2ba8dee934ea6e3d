// One background thread that runs tasks at their due time, in due order.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "timefmt.h"

namespace devserver {

class Scheduler {
 public:
  Scheduler();
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Runs `task` on the scheduler's thread once `delay` has passed.
  void after(Millis delay, std::function<void()> task);
  // Stops the thread; tasks not yet due are dropped.
  void stop();

 private:
  void loop();

  std::mutex mu_;
  std::condition_variable cv_;
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>>
      tasks_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace devserver
