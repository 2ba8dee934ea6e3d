// Which named pipes are terminals: MSYS and Cygwin terminals (Git Bash,
// mintty without a pseudo console) give a program named pipes, not a
// console, for its standard streams.
#pragma once

#include <string_view>

namespace kavlin {

// True for the name of such a terminal's pipe as the system reports it for
// an open handle (UTF-8, with its leading backslash):
// "\msys-<hex>-pty<N>-<direction>" or "\cygwin-<hex>-pty<N>-<direction>".
bool isTerminalPipeName(std::string_view name);

}  // namespace kavlin
