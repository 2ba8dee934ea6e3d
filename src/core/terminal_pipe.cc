/*
 * Matches a pipe name from left to right: each helper strips what it matched from the shared view,
 * so the checks must run in the order the parts appear.
 */
#include "core/terminal_pipe.h"

#include "core/text.h"

namespace kavlin {
namespace {

bool consume(std::string_view& s, std::string_view prefix) {
  if (s.substr(0, prefix.size()) != prefix) return false;
  s.remove_prefix(prefix.size());
  return true;
}

// Removes the leading run of bytes that `accept` takes; false when empty.
template <class Pred>
bool consumeRun(std::string_view& s, Pred accept) {
  size_t n = 0;
  while (n < s.size() && accept(s[n])) ++n;
  s.remove_prefix(n);
  return n > 0;
}

}  // namespace

bool isTerminalPipeName(std::string_view name) {
  // A failed consume leaves the view whole, so the second prefix still sees the full name.
  if (!consume(name, "\\msys-") && !consume(name, "\\cygwin-")) return false;
  return consumeRun(name, isHexDigit) && consume(name, "-pty") &&
         consumeRun(name, [](char c) { return c >= '0' && c <= '9'; }) &&
         consume(name, "-") && !name.empty();
}

}  // namespace kavlin
