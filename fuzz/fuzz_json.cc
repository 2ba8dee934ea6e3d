// The program's JSON reader against the parser library: on the same text
// (invalid UTF-8 replaced first, as the reader does) both accept or both
// refuse, and what is accepted is written and read back unchanged. The
// library's lexer takes a NUL byte for the end of its input, so there it is
// no reference: a text with a NUL byte is never JSON and must be refused.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "core/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // Nesting deeper than this is the reader's own refusal, not a difference.
  size_t opens = 0;
  for (char c : text) opens += c == '[' || c == '{';
  if (opens > 64) return 0;
  auto ours = kavlin::decodeJSON(text);
  if (text.find('\0') != std::string_view::npos) {
    if (ours) std::abort();
    return 0;
  }
  const bool library = nlohmann::json::accept(kavlin::sanitizeUTF8(text));
  if (ours.has_value() != library) std::abort();
  if (!ours) return 0;
  const std::string written = kavlin::encodeJSON(*ours);
  auto again = kavlin::decodeJSON(written);
  if (!again || kavlin::encodeJSON(*again) != written) std::abort();
  return 0;
}
