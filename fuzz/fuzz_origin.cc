// The origin rules: a normalised origin is itself acceptable and normalises
// to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/origin.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto base = kavlin::validBase(text);
  if (!base) return 0;
  auto again = kavlin::validBase(*base);
  if (!again || *again != *base) std::abort();
  return 0;
}
