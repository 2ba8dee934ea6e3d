// The program's JSON reader against the parser library: on the same text
// (invalid UTF-8 replaced first, as the reader does) both accept or both
// refuse, and what is accepted is written and read back unchanged. The
// library's lexer takes a NUL byte for the end of its input, so there it is
// no reference: a text with a NUL byte is never JSON and must be refused.
// The writer is compared on a copy of the decoded value, which it writes
// part by part (a decoded text already in its form it would hand back as it
// came), and the text is also written again without a tree (json_text.h),
// which must accept the same texts and give the same bytes.
//
// The library refuses a surrogate escape without its partner, which the
// program reads as U+FFFD; such escapes are replaced by \ufffd in the text
// the library is asked about, so that both judge the rest of the grammar.
// The library also reads "-0" as an integer and accepts a byte-order mark;
// neither changes whether a text is accepted but the mark, which the
// program refuses, so a text that begins with one is left out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/canonical_scan.h"
#include "core/json.h"
#include "core/json_bytes.h"
#include "core/json_text.h"
#include "core/text.h"
#include "paired_surrogates.h"

namespace {

// The processor's classification of string bytes against the table's, and
// the writer's-form scan's flat walk against its general scan: the walk
// accepts only what the general scan accepts, taking the same members.
void checkFastPaths(std::string_view text) {
  std::vector<uint64_t> fast((text.size() + 63) / 64),
      table((text.size() + 63) / 64);
  kavlin::specialMasks(text, fast.data());
  kavlin::specialMasksByTable(text, table.data());
  if (fast != table) std::abort();
  std::optional<std::string_view> flat[3], general[3];
  if (kavlin::scanCanonicalFlat(text, {"a", "event_id", "text"}, flat)) {
    if (!kavlin::scanCanonicalGeneral(text, {"a", "event_id", "text"},
                                      general)) {
      std::abort();
    }
    for (int i = 0; i < 3; ++i) {
      if (flat[i] != general[i]) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  checkFastPaths(text);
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
  if (text.substr(0, 3) == "\xEF\xBB\xBF") {
    if (ours) std::abort();
    return 0;
  }
  const bool library = nlohmann::json::accept(
      kavlin::testing_terms::pairedSurrogatesOnly(kavlin::sanitizeUTF8(text)));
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
