// The program's one JSON writer. Its output is exact to the byte: compact,
// object members in ascending byte order of their names, HTML-safe escapes,
// U+FFFD for each invalid UTF-8 byte, numbers in their shortest round-trip
// form.
#pragma once

#include <charconv>
#include <string>
#include <utility>
#include <vector>

#include "core/io.h"
#include "core/json_value.h"

namespace kavlin {

// Members in the order they are to be written (private files keep the
// record's declaration order; everything else is sorted by the writer).
using JsonRecord = std::vector<std::pair<std::string, Json>>;

// Compact text of `v`.
std::string encodeJSON(const Json& v);
// Compact text of a record with its members in the given order.
std::string encodeRecord(const JsonRecord& r);
// `v` as one line (text + "\n") in a single write; failures are ignored.
void writeJSONLine(Output& out, const Json& v);

// The shortest digits that read back as `d`, in the given form; the JSON
// and plain-text number forms are both built from them.
std::string shortestChars(double d, std::chars_format fmt);
// The writer's number forms: plain decimal from 1e-6 up to 1e21, otherwise
// exponent with sign and no leading zeros ("1e+21", "1e-7").
std::string formatNumberJSON(double d);

}  // namespace kavlin
