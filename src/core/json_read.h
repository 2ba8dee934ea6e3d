// The program's one JSON reader. It reads a text it owns, decoding strings
// in place (an escape is never shorter than what it stands for), and hands
// what it finds to a handler: the tree builder behind decodeJSON, or a
// caller that wants a few things out of a text without building it.
//
// What it accepts: one value in JSON's grammar with white space around it
// (a byte-order mark is no part of it), nesting up to 10,000 deep. Invalid
// UTF-8 is replaced by U+FFFD first, one per byte, as the service's own
// encoder would; so is a surrogate escape without its partner. A NUL byte
// outside a string is an error like any other stray byte.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json_value.h"
#include "core/result.h"

namespace kavlin {

// Receives the parts of a value in text order. Strings point into the text
// being read and stay valid as long as it does.
class JsonHandler {
 public:
  virtual ~JsonHandler() = default;
  virtual void null() = 0;
  virtual void boolean(bool b) = 0;
  // Integers that fit 64 bits come exactly; others come as doubles.
  virtual void integer(int64_t n) = 0;
  virtual void unsignedInteger(uint64_t n) = 0;
  virtual void number(double d) = 0;
  virtual void string(std::string_view s) = 0;
  virtual void beginObject() = 0;
  virtual void name(std::string_view s) = 0;
  virtual void endObject() = 0;
  virtual void beginArray() = 0;
  virtual void endArray() = 0;
};

enum class JsonExtent {
  kWholeText,   // only white space may follow the value
  kFirstValue,  // whatever follows the first value is ignored
};

// Reads `text` (changed in place) into `handler`. False when the text is not
// what `extent` asks for; the handler may have received a part by then.
bool readJSON(std::string& text, JsonHandler& handler,
              JsonExtent extent = JsonExtent::kWholeText);

// Decodes one JSON value occupying the whole text. Numbers become doubles
// unless `keepIntegers` (private files tell integers from fractions). The
// value owns the text; when the text was already in the writer's exact
// form, the writer copies it instead of writing the value again.
Result<Json> decodeJSON(std::string text, bool keepIntegers = false);
inline Result<Json> decodeJSON(std::string_view text,
                               bool keepIntegers = false) {
  return decodeJSON(std::string(text), keepIntegers);
}
inline Result<Json> decodeJSON(const char* text, bool keepIntegers = false) {
  return decodeJSON(std::string(text), keepIntegers);
}

}  // namespace kavlin
