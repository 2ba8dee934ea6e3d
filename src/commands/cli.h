// The program's one entry: runs a whole command line and returns the exit
// code.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/io.h"

namespace kavlin {

// The standard streams a run reads and writes.
struct Streams {
  Input& in;
  Output& out;
  Output& err;
};

int Run(const ContextPtr& ctx, const std::vector<std::string>& args,
        const Streams& io);

std::string helpText();
std::string_view skillDocument();

}  // namespace kavlin
