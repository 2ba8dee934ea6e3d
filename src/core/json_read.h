// The JSON reader that builds values. It reads a text it owns, decoding
// strings in place (an escape is never shorter than what it stands for),
// and hands what it finds to a handler: the tree builder behind decodeJSON,
// or a caller that wants a few things out of a text without building it.
// A text that is only written again is read by the same reader in another
// mode (readJSONSpans), which leaves the text as it came and hands over
// offsets instead: json_text.h reads that way. The grammar's parts (white
// space, depth, numbers, escapes) are in json_grammar.h.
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
  // The integer text "-0": a double -0 unless integers are kept apart.
  virtual void negativeZero() { number(-0.0); }
  virtual void string(std::string_view s) = 0;
  virtual void beginObject() = 0;
  virtual void name(std::string_view s) = 0;
  virtual void endObject() = 0;
  virtual void beginArray() = 0;
  virtual void endArray() = 0;
};

// Receives where the parts of a text are, for a reader that leaves the
// text as it came: offsets into it, and member names as they stand in it
// (`escaped` when they hold an escape, to be decoded by the receiver).
class JsonSpanHandler {
 public:
  virtual ~JsonSpanHandler() = default;
  // At the opening brace or bracket, and at the closing one.
  virtual void beginContainer(bool object, size_t open) = 0;
  virtual void endContainer(bool object, size_t close) = 0;
  // `quote` is the name's opening quote; `name` is between the quotes.
  virtual void name(size_t quote, std::string_view name, bool escaped) = 0;
  // Just past a value inside an open container (and again, with the same
  // or a later offset, before each of its closings or commas).
  virtual void valueEnd(size_t end) = 0;
};

enum class JsonExtent {
  kWholeText,   // only white space may follow the value
  kFirstValue,  // whatever follows the first value is ignored
};

// Reads `text` (changed in place) into `handler`. False when the text is not
// what `extent` asks for; the handler may have received a part by then.
bool readJSON(std::string& text, JsonHandler& handler,
              JsonExtent extent = JsonExtent::kWholeText);

// Reads `text` as one whole JSON value, as readJSON does, but leaves it as
// it is (a receiver may change what it has been told about, behind the
// reading) and hands `handler` the offsets of its parts. The text must be
// valid UTF-8 already. False when it is not one JSON value.
bool readJSONSpans(std::string& text, JsonSpanHandler& handler);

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
