// JSON values and the program's one JSON writer. Decoded answers are generic
// values whose numbers are doubles; the writer's output is exact to the byte
// (sorted keys, compact, HTML-safe escapes, shortest round-trip numbers), so
// it is written by hand rather than taken from the parser library.
#pragma once

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/io.h"
#include "core/result.h"
#include "core/utf8.h"

namespace kavlin {

using Json = nlohmann::json;

// Members in the order they are to be written (private files keep the
// record's declaration order; everything else is sorted by the writer).
using JsonRecord = std::vector<std::pair<std::string, Json>>;

// Compact text of `v`; object members in ascending byte order of the keys.
std::string encodeJSON(const Json& v);
// Compact text of a record with its members in the given order.
std::string encodeRecord(const JsonRecord& r);
// `v` as one line (text + "\n") in a single write; failures are ignored.
void writeJSONLine(Output& out, const Json& v);

// The writer's number forms: plain decimal from 1e-6 up to 1e21, otherwise
// exponent with sign and no leading zeros ("1e+21", "1e-7").
std::string formatNumberJSON(double d);
// The plain-text form of a number: exponent (at least two digits) below
// 1e-4 or from 1e6 ("1e+06"), plain decimal otherwise.
std::string formatNumberPlain(double d);
// The plain-text form of a decoded value: strings unchanged, null as
// "<nil>", "[a b]", "map[k:v]".
std::string plainText(const Json& v);

// Decodes one JSON value occupying the whole text (white space around it
// allowed). Invalid UTF-8 inside the text is replaced by U+FFFD first, as
// the service's own encoder would; numbers become doubles unless
// `keepIntegers` (private files tell integers from fractions).
Result<Json> decodeJSON(std::string_view text, bool keepIntegers = false);
// The same, for a text the caller hands over: it is cleaned in place only
// when needed and its strings are moved into the value, so a large answer
// is not held twice.
Result<Json> decodeJSONOwned(std::string text, bool keepIntegers = false);

// Reads a JSON object without building it, for the hot path of the event
// stream. Succeeds only when `text` is exactly what encodeJSON would write
// for its decoded value (compact, keys in ascending order, no escape at all,
// numbers in their shortest form), so copying the text is the same as
// decoding and writing it again. `names` lists top-level members whose text
// values are wanted: values[i] gets the value of names[i] when that member
// is a string, and stays nullopt otherwise. Anything else returns false and
// the caller decodes the general way.
bool scanCanonicalObject(std::string_view text,
                         std::initializer_list<std::string_view> names,
                         std::optional<std::string_view>* values);

// Member lookups that read an absent or mistyped member as empty.
std::string getString(const Json& obj, const char* key);
const Json* getMember(const Json& obj, const char* key);

}  // namespace kavlin
