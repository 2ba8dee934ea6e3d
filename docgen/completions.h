// Shell completions for bash, zsh and fish, written from the command-line
// model: command words (and the words of a group such as auth), the options
// each synopsis shows plus the global ones, and the fixed values of an
// option such as --client. Nothing is completed from the network or from
// saved credentials; a directory option completes local directories.
#pragma once

#include <string>

#include "cli_model.h"

namespace kavlin::docgen {

std::string bashCompletion(const CliModel& m);
std::string zshCompletion(const CliModel& m);
std::string fishCompletion(const CliModel& m);

}  // namespace kavlin::docgen
