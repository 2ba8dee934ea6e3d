// The program's one entry: runs a whole command line and returns the exit
// code.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/io.h"

namespace kavlin {

int Run(const ContextPtr& ctx, const std::vector<std::string>& args, Input& in,
        Output& out, Output& err);

std::string helpText();
std::string_view skillDocument();

}  // namespace kavlin
