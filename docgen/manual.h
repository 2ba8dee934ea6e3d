// The manual page: the help text's synopses and notes, the option table,
// and the sections that --help has no room for (what each command and
// option does, exit codes, environment, files, examples), written as a
// roff page for man(1) and as plain text for the Windows archive.
#pragma once

#include <string>
#include <vector>

#include "cli_model.h"
#include "core/result.h"

namespace kavlin::docgen {

struct Block {
  enum class Kind { kParagraph, kItem, kCode, kSubsection };
  Kind kind;
  std::string term;  // an item's term; empty otherwise
  std::string text;  // code keeps its line feeds
};

struct Section {
  std::string title;
  std::vector<Block> blocks;
};

// Fails when a command or option of the model has no description here, or
// a description names one that the program does not have.
Result<std::vector<Section>> manual(const CliModel& m);

std::string toRoff(const CliModel& m, const std::vector<Section>& page);
std::string toText(const CliModel& m, const std::vector<Section>& page);

}  // namespace kavlin::docgen
