// Trouble on purpose, for trying a client's recovery by hand: with --chaos
// some answers are slow, some are 503, and event streams are cut after a few
// events. Without it every decision is "no trouble".
#pragma once

#include <mutex>
#include <random>

#include "timefmt.h"

namespace devserver {

class Chaos {
 public:
  explicit Chaos(bool enabled);

  bool enabled() const { return enabled_; }
  // How long to hold an answer back before handling it; 0 mostly.
  Millis delay();
  // True for roughly one answer in eight.
  bool unavailable();
  // How many message events a stream carries before it is cut; 0: never.
  int cutStreamAfter();

 private:
  bool enabled_;
  std::mutex mu_;
  std::mt19937 rng_;
};

}  // namespace devserver
