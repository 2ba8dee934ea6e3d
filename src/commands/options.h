// The one option set every command shares, and its exact parser.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace kavlin {

struct Options {
  std::string agent;
  std::string message;
  std::string requestId;
  std::string after;
  bool follow = false;
  bool jsonl = false;
  bool json = false;
  int64_t timeout = 300;
  std::string url;
  std::string apiKey;
  bool noWait = false;
  std::chrono::nanoseconds wait = std::chrono::seconds(600);
  bool localOnly = false;
  std::string client = "all";
  std::string skillsDir;
};

struct ParsedOptions {
  Options options;
  bool help = false;                  // a help request stopped the parse
  std::vector<std::string> leftover;  // arguments after the options
};

// Parses the arguments after the command word. Prints nothing; any error is
// reported by the caller as "invalid option; see --help".
Result<ParsedOptions> parseOptions(const std::vector<std::string>& args);

// Moves leading --url/--api-key behind the command word and folds
// "auth <sub>" into "auth-<sub>". Fails with "missing global option".
Result<std::vector<std::string>> normalizeCLIArgs(
    const std::vector<std::string>& args);

// The option set as data, in the parser's order: each name (without dashes)
// and whether it is a switch, which never takes the next argument. The
// manual page and the shell completions are generated from it.
struct OptionSpec {
  std::string_view name;
  bool isSwitch;
};
std::vector<OptionSpec> optionTable();

}  // namespace kavlin
