// The --state file: the whole state as one JSON document, replaced
// atomically (a private temporary file in the same directory, flushed, then
// renamed over the old one).
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "result.h"

namespace devserver {

// nullopt when the file does not exist yet.
Result<std::optional<nlohmann::json>> loadStateFile(const std::string& path);
Status<> saveStateFile(const std::string& path, const nlohmann::json& state);

}  // namespace devserver
