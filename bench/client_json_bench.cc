// One Client.json exchange per run, as a command makes it: for timing the
// client against curl before the commands exist, and for measuring the peak
// memory of a large answer (run under /usr/bin/time -v).
// Usage: client_json_bench ORIGIN PATH [CREDENTIAL]
#include <cstdio>

#include "service/client.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: client_json_bench ORIGIN PATH [CREDENTIAL]\n");
    return 2;
  }
  auto client = kavlin::newClient(argv[1], argc > 3 ? argv[3] : "");
  auto got = client.json(kavlin::Context::background(), "GET", argv[2]);
  if (!got) {
    std::fprintf(stderr, "%s\n", got.error().message().c_str());
    return 2;
  }
  std::printf("%zu members\n", got->size());
  return 0;
}
