// The program's JSON reader against the parser library: on the same text
// (invalid UTF-8 replaced first, as the reader does) both accept or both
// refuse, and what is accepted is written and read back unchanged. The
// library's lexer takes a NUL byte for the end of its input, so there it is
// no reference: a text with a NUL byte is never JSON and must be refused.
// The writer is compared on a copy of the decoded value, which it writes
// part by part (a decoded text already in its form it would hand back as it
// came), and the text is also written again without a tree (json_text.h),
// which must accept the same texts and give the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "core/json.h"
#include "core/json_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // Nesting deeper than this is the reader's own refusal, not a difference.
  size_t opens = 0;
  for (char c : text) opens += c == '[' || c == '{';
  if (opens > 64) return 0;
  auto ours = kavlin::decodeJSON(text);
  auto rewritten = kavlin::JsonText::read(std::string(text));
  if (ours.has_value() != rewritten.has_value()) std::abort();
  if (text.find('\0') != std::string_view::npos) {
    if (ours) std::abort();
    return 0;
  }
  const bool library = nlohmann::json::accept(kavlin::sanitizeUTF8(text));
  if (ours.has_value() != library) std::abort();
  if (!ours) return 0;
  const std::string written = kavlin::encodeJSON(kavlin::Json(*ours));
  if (kavlin::encodeJSON(*ours) != written) std::abort();
  if (rewritten->encode() != written) std::abort();
  auto again = kavlin::decodeJSON(written);
  if (!again || kavlin::encodeJSON(kavlin::Json(*again)) != written) {
    std::abort();
  }
  return 0;
}
