// The front end's argument handling on arbitrary argument lists (split at
// NUL bytes): normalising twice changes nothing more, and a value that the
// duration parser accepts is accepted as the option's value with
// the same meaning.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "commands/options.h"
#include "core/number_syntax.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.emplace_back();
    } else {
      args.back() += static_cast<char>(data[i]);
    }
  }
  auto normal = kavlin::normalizeCLIArgs(args);
  if (normal) {
    auto twice = kavlin::normalizeCLIArgs(*normal);
    if (!twice || *twice != *normal) std::abort();
  }
  (void)kavlin::parseOptions(args);

  const std::string& value = args.back();
  if (auto d = kavlin::parseDuration(value)) {
    auto p = kavlin::parseOptions({"--wait=" + value});
    if (!p || p->options.wait != *d) std::abort();
  }
  return 0;
}
