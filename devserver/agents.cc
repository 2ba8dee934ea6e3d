#include "agents.h"

#include <fstream>
#include <set>
#include <sstream>

#include "text.h"

namespace devserver {

nlohmann::json Agent::toJson() const {
  return {{"id", id}, {"name", name}, {"mission_state", missionState}};
}

std::vector<Agent> builtInAgents() {
  return {
      {"research-scout", "Research Scout", "active"},
      {"release-captain", "Release Captain", "active"},
      {"archive-keeper", "Archive Keeper", "paused"},
      {"legacy-runner", "Legacy Runner", kUpgradeRequired},
  };
}

Result<std::vector<Agent>> loadAgents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Failure{"cannot read agents file " + path};
  std::stringstream buf;
  buf << in.rdbuf();
  auto doc = nlohmann::json::parse(buf.str(), nullptr, false);
  // Reduces the object form to the bare array. Invalid JSON gives a discarded value, neither
  // object nor array, and so fails the next check.
  if (doc.is_object() && doc.contains("agents")) doc = doc["agents"];
  if (!doc.is_array() || doc.empty()) {
    return Failure{"agents file " + path + " must hold a non-empty array"};
  }
  std::vector<Agent> agents;
  std::set<std::string> seen;
  for (const auto& item : doc) {
    auto text = [&](const char* key) -> std::string {
      if (!item.is_object() || !item.contains(key) || !item[key].is_string()) {
        return {};
      }
      return item[key].get<std::string>();
    };
    Agent a{text("id"), text("name"), text("mission_state")};
    if (a.missionState.empty()) a.missionState = "active";
    // insert().second is false for an id already seen, so a duplicate refuses the file.
    if (!safeIdentifier(a.id, 128) || !seen.insert(a.id).second) {
      return Failure{"agents file " + path +
                     ": every agent needs a unique id of at most 128 "
                     "printable bytes without / ? # or backslash"};
    }
    if (a.name.empty()) a.name = a.id;
    agents.push_back(std::move(a));
  }
  return agents;
}

}  // namespace devserver
