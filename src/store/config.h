// The configuration file, the credential format and the choice of origin and
// credential for each command.
#pragma once

#include <string>

#include "core/result.h"

namespace kavlin {

struct config {
  std::string URL;
  std::string Token;
  std::string DeviceToken;
};

struct clientConfig {
  std::string URL;
  std::string Token;
  std::string Source;  // "flag", "environment", "config", "device", "none"
};

Result<std::string> configPath();
// An empty record when no file exists.
Result<config> loadConfig();
Result<void> saveConfig(const std::string& URL, const std::string& Token,
                        const std::string& DeviceToken);
bool validToken(const std::string& text);

// The origin a command is to use, before it is checked: the origin option,
// else KAVLIN_AGENT_URL, else the saved origin, else the built-in default.
std::string chosenOrigin(const std::string& urlOption,
                         const std::string& savedURL);

// The credential in the environment (KAVLIN_AGENT_API_KEY), or empty.
std::string environmentAPIKey();

Result<clientConfig> resolveClientConfig(const std::string& apiKeyOption,
                                         const std::string& urlOption);

}  // namespace kavlin
