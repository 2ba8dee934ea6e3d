// The agents the stand-in hosts: a small built-in set, or the ones listed in
// a JSON file.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "result.h"

namespace devserver {

struct Agent {
  std::string id;
  std::string name;
  std::string missionState;  // "active", "paused", "upgrade_required", ...

  nlohmann::json toJson() const;
};

// An agent in this state refuses Run Now until its runtime is upgraded.
inline constexpr const char* kUpgradeRequired = "upgrade_required";

std::vector<Agent> builtInAgents();
// Reads {"agents":[{"id","name","mission_state"}...]} or a bare array.
// Identifiers must be unique, at most 128 bytes, printable and free of
// / ? # and backslash.
Result<std::vector<Agent>> loadAgents(const std::string& path);

}  // namespace devserver
