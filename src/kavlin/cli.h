// The program's one entry: runs a whole command line and returns the exit
// code.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kavlin/context.h"
#include "kavlin/io.h"

namespace kavlin {

int Run(const ContextPtr& ctx, const std::vector<std::string>& args, Input& in,
        Output& out, Output& err);

std::string helpText();
std::string_view skillDocument();

inline constexpr const char* kVersion = "1.1.0";
inline constexpr const char* kDefaultOrigin = KAVLIN_DEFAULT_ORIGIN;
inline constexpr const char* kSchemeTag = KAVLIN_SCHEME_TAG;

}  // namespace kavlin
