// The command line as data, read from the two sources the program itself
// uses: the help text (commands, their synopses, option values) and the
// option table. The manual page and the shell completions are written from
// it, so none of them can drift from what --help prints.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/result.h"

namespace kavlin::docgen {

struct CommandModel {
  std::string name;                  // "agents", "auth login"
  std::string synopsis;              // the usage line without the indent
  std::vector<std::string> options;  // names it shows, without dashes
};

struct OptionModel {
  std::string name;  // without dashes
  bool isSwitch = false;
};

struct CliModel {
  std::string program;                 // "kavlin-agent"
  std::string summary;                 // the title after the dash
  std::vector<std::string> requests;   // "--help", "--skill", "--version"
  std::vector<CommandModel> commands;  // in help order
  std::vector<std::string> notes;      // the paragraph after the synopses
  std::vector<OptionModel> options;    // the parser's table
  std::vector<std::string> globals;    // options allowed before the word
  std::map<std::string, std::vector<std::string>> choices;  // --client
};

// Fails when the help text names an option the parser does not know, or
// when its shape is not the one this reader expects.
Result<CliModel> readCli();

// Command words that take a second word ("auth" -> login, finish, ...).
std::map<std::string, std::vector<std::string>> groups(const CliModel& m);

// Options that take a value (not switches), without dashes.
std::vector<std::string> valueOptions(const CliModel& m);

}  // namespace kavlin::docgen
