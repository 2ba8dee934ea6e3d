// A JSON text to be written again in the writer's form without building its
// value: the way a large answer that is only printed goes. Reading checks
// the text with the reader itself (readJSONSpans, which leaves the text as
// it came and says where its parts are) and puts each object's members in the
// writer's order as spans of the text itself, so what is held is the text
// plus, for the few large objects out of order, one span per member.
// Writing then decodes and re-escapes strings, and re-forms numbers, as it
// goes, in pieces: the bytes are those of encodeJSON(decodeJSON(text)).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/io.h"
#include "core/json_value.h"
#include "core/json_write.h"
#include "core/result.h"

namespace kavlin {

class JsonText {
 public:
  // Reads `text` as decodeJSON would (the same grammar and limits, invalid
  // UTF-8 replaced first). When `secret` is not empty, every decoded string,
  // member names included, has each occurrence of it replaced by `marker`,
  // as redactStrings does to a decoded value. Error "invalid JSON".
  struct Redaction {
    std::string secret;
    std::string marker;
  };
  static Result<JsonText> read(std::string text, Redaction redaction = {});

  // The kind of the whole value (numbers are kFloat, as decodeJSON reads).
  Json::Kind kind() const { return kind_; }
  // Decoded (and redacted) string values of members of the top-level
  // object, by name: values[i] for names[i], nullopt when absent or not a
  // string.
  void strings(std::initializer_list<std::string_view> names,
               std::optional<std::string>* values) const;

  void write(JsonSink& sink) const;
  // The text and a line end, in pieces; failures are ignored.
  void writeLine(Output& out) const;
  std::string encode() const;
  // The size of the text read.
  size_t textSize() const { return text_.size(); }

 private:
  struct Span {
    uint32_t begin;  // a member's name (its opening quote)
    uint32_t end;    // just past its value
  };
  // A large object whose members are written in another order than the
  // text's: spans_[first, first + count).
  struct Order {
    uint32_t open;   // the object's opening brace
    uint32_t close;  // and its closing one
    uint32_t first;
    uint32_t count;
  };
  friend class JsonTextReader;

  size_t writeString(JsonSink& sink, size_t at) const;
  size_t writeNumber(JsonSink& sink, size_t at) const;
  // The decoded (and redacted) string at `at`, its opening quote.
  std::string decodedString(size_t at) const;
  const Order* orderAt(size_t open) const;

  std::string text_;
  Redaction redaction_;
  Json::Kind kind_ = Json::Kind::kNull;
  uint32_t root_ = 0;          // where the value starts
  bool canonical_ = false;     // the text is the writer's own: copied
  std::vector<Span> top_;      // the top-level object's members, in order
  std::vector<Order> orders_;  // by opening brace
  std::vector<Span> spans_;
};

}  // namespace kavlin
