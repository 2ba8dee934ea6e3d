// The program's one JSON writer. Its output is exact to the byte: compact,
// object members in ascending byte order of their names, HTML-safe escapes,
// U+FFFD for each invalid UTF-8 byte, numbers in their shortest round-trip
// form.
#pragma once

#include <charconv>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/io.h"
#include "core/json_value.h"

namespace kavlin {

// Members in the order they are to be written (private files keep the
// record's declaration order; everything else is sorted by the writer).
using JsonRecord = std::vector<std::pair<std::string, Json>>;

// Where the writer's bytes go: collected into one text, or handed to an
// Output in pieces of about 64 KiB as they are produced, so that writing a
// large value never holds its whole text.
class JsonSink {
 public:
  JsonSink() = default;
  explicit JsonSink(Output& out) : out_(&out) {}
  JsonSink(const JsonSink&) = delete;
  JsonSink& operator=(const JsonSink&) = delete;
  ~JsonSink() { flush(); }

  void append(std::string_view s) {
    if (out_ && buf_.size() + s.size() > kPiece) {
      spill(s);
    } else {
      buf_.append(s);
    }
  }
  void push_back(char c) {
    buf_.push_back(c);
    if (out_ && buf_.size() >= kPiece) flush();
  }
  // Hands what is held to the Output (nothing without one).
  void flush();
  // The collected text (without an Output).
  std::string take() { return std::move(buf_); }

 private:
  static constexpr size_t kPiece = 64 * 1024;
  void spill(std::string_view s);

  Output* out_ = nullptr;
  std::string buf_;
};

// The text of `v`, written to `sink`. Nesting costs heap, not stack.
void writeJSON(JsonSink& sink, const Json& v);
// The escaped form of part of a string's contents, without the quotes. A
// string may be written in several parts, each ending on a whole UTF-8
// sequence (an invalid byte counts as one).
void writeStringPart(JsonSink& sink, std::string_view part);

// Compact text of `v`.
std::string encodeJSON(const Json& v);
// Compact text of a record with its members in the given order.
std::string encodeRecord(const JsonRecord& r);
// `v` as one line (text + "\n"), written in pieces; failures are ignored.
void writeJSONLine(Output& out, const Json& v);

// The shortest digits that read back as `d`, in the given form; the JSON
// and plain-text number forms are both built from them.
std::string shortestChars(double d, std::chars_format fmt);
// The writer's number forms: plain decimal from 1e-6 up to 1e21, otherwise
// exponent with sign and no leading zeros ("1e+21", "1e-7").
std::string formatNumberJSON(double d);

}  // namespace kavlin
