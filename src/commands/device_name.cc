#include "commands/device_name.h"

#include <algorithm>
#include <cctype>

#include "core/utf8.h"
#include "platform/platform.h"

namespace kavlin {
namespace {

bool safeHostChar(char c) {
  // The cast matters: isalnum is undefined for a negative char.
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' ||
         c == '-';
}

}  // namespace

std::string cleanHostName(std::string_view raw) {
  std::string out;
  for (size_t i = 0; i < raw.size();) {
    // An invalid byte counts as one character.
    size_t n = std::max<size_t>(utf8SequenceLength(raw, i), 1);
    out += (n == 1 && safeHostChar(raw[i])) ? raw[i] : '_';
    i += n;
  }
  // Each character is a single byte by now, so the cut cannot split one.
  if (out.size() > 80) out.resize(80);
  return out;
}

std::string deviceHostName() {
  auto name = platform::machineHostName();
  if (!name || name->empty()) return "unknown-host";
  return cleanHostName(*name);
}

}  // namespace kavlin
