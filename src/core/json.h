// JSON in this program: the value (json_value.h), the one reader
// (json_read.h), the one writer (json_write.h), the plain-text form
// (json_plain.h) and the writer's-form scan (canonical_scan.h); here, the
// UTF-8 repair they share and the redaction of a secret from texts and
// values.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/canonical_scan.h"
#include "core/json_plain.h"
#include "core/json_read.h"
#include "core/json_value.h"
#include "core/json_write.h"

namespace kavlin {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when the byte
// there does not begin one (overlong forms, surrogates and code points past
// U+10FFFF are invalid).
size_t validSequence(std::string_view s, size_t i);
// True when `s` is well-formed UTF-8.
bool validUTF8(std::string_view s);
// Replaces every valid-UTF-8 violation by U+FFFD (EF BF BD), one per byte.
std::string sanitizeUTF8(std::string_view s);

// Replaces every occurrence of `secret` in `s` by `marker`, non-overlapping,
// left to right. An empty secret changes nothing.
std::string replaceAll(std::string_view s, std::string_view secret,
                       std::string_view marker);
// The same, applied to every string in `v`: member names and values.
void redactStrings(Json& v, std::string_view secret, std::string_view marker);

}  // namespace kavlin
