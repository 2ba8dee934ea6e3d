// The stand-in's command line.
#pragma once

#include <string>
#include <vector>

#include "result.h"
#include "timefmt.h"

namespace devserver {

struct ServerOptions {
  int port = 8787;  // 0: any free port
  std::string agentsFile;
  std::string apiKeysFile;
  std::string stateFile;
  Millis retention = 3'600'000;
  Millis pace = 1000;  // between two steps of a simulated agent
  Millis deviceLifetime = 600'000;
  int deviceInterval = 5;
  Millis keepAlive = 10'000;
  bool chaos = false;
  bool quiet = false;
  bool help = false;
  bool version = false;
};

// Parses the arguments after the program name. Errors name the option.
Result<ServerOptions> parseServerOptions(const std::vector<std::string>& args);
std::string usageText();

}  // namespace devserver
