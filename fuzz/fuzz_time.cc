// The time parser: every instant it accepts is written as a text that reads
// back as the same instant in the same zone, and writes the same again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/rfc3339.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto t = kavlin::parseRFC3339(text);
  if (!t) return 0;
  const std::string written = kavlin::formatRFC3339(*t);
  auto again = kavlin::parseRFC3339(written);
  if (!again || !(*again == *t) || again->offset != t->offset) std::abort();
  if (kavlin::formatRFC3339(*again) != written) std::abort();
  return 0;
}
