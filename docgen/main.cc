// kavlin-docgen OUTDIR: writes the manual page (kavlin-agent.1), its plain
// text form (kavlin-agent.txt) and the completions for bash
// (kavlin-agent.bash), zsh (_kavlin-agent) and fish (kavlin-agent.fish),
// all from the program's own help text and option table. Run by the build.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "cli_model.h"
#include "completions.h"
#include "manual.h"

namespace {

bool writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << bytes;
  f.close();
  if (!f) std::cerr << "kavlin-docgen: cannot write " << path << "\n";
  return static_cast<bool>(f);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kavlin::docgen;
  if (argc != 2) {
    std::cerr << "usage: kavlin-docgen OUTDIR\n";
    return 2;
  }
  const std::string dir = argv[1];
  auto model = readCli();
  if (!model) {
    std::cerr << "kavlin-docgen: " << model.error().message() << "\n";
    return 1;
  }
  auto page = manual(*model);
  if (!page) {
    std::cerr << "kavlin-docgen: " << page.error().message() << "\n";
    return 1;
  }
  const std::string p = model->program;
  bool ok = writeFile(dir + "/" + p + ".1", toRoff(*model, *page));
  ok = writeFile(dir + "/" + p + ".txt", toText(*model, *page)) && ok;
  ok = writeFile(dir + "/" + p + ".bash", bashCompletion(*model)) && ok;
  ok = writeFile(dir + "/_" + p, zshCompletion(*model)) && ok;
  ok = writeFile(dir + "/" + p + ".fish", fishCompletion(*model)) && ok;
  return ok ? 0 : 1;
}
