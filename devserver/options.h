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
  // The origin people and clients use when a frontend (a TLS proxy) stands
  // in front: "https://host[:port]", no trailing slash. Empty: none.
  std::string publicOrigin;
  bool chaos = false;
  bool quiet = false;
  bool help = false;
  bool version = false;
};

// Parses the arguments after the program name. Errors name the option.
// "http(s)://host[:port]" with nothing after it but an optional "/", which
// is dropped; a failure otherwise.
Result<std::string> parsePublicOrigin(const std::string& text);
Result<ServerOptions> parseServerOptions(const std::vector<std::string>& args);
std::string usageText();

}  // namespace devserver
