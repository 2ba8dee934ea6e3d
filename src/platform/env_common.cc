// Environment helpers that are the same on every system.
#include "platform/platform.h"

namespace platform {

std::string envAny(std::initializer_list<const char*> names) {
  for (const char* n : names) {
    std::string v = envOrEmpty(n);
    if (!v.empty()) return v;
  }
  return {};
}

}  // namespace platform
