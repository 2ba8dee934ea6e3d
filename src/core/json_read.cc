#include "core/json_read.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <numeric>
#include <optional>
#include <type_traits>
#include <vector>

#include "core/canonical_scan.h"
#include "core/json.h"
#include "core/json_grammar.h"

namespace kavlin {

namespace {

// An iterative reader (no recursion, so nesting depth costs heap, not
// stack). In place, it decodes strings over the text and hands values to a
// JsonHandler; otherwise it leaves the text as it is and tells a
// JsonSpanHandler where the parts are.
template <bool kInPlace>
class Reader {
 public:
  using Handler = std::conditional_t<kInPlace, JsonHandler, JsonSpanHandler>;
  Reader(char* text, size_t size, Handler& h)
      : begin_(text), p_(text), end_(text + size), h_(h) {}

  bool run(JsonExtent extent);

 private:
  size_t offset() const { return static_cast<size_t>(p_ - begin_); }
  void skipSpace() {
    while (p_ < end_ && jsonSpace(*p_)) ++p_;
  }
  bool at(char c) const { return p_ < end_ && *p_ == c; }
  bool literal(std::string_view word) {
    if (static_cast<size_t>(end_ - p_) < word.size() ||
        std::memcmp(p_, word.data(), word.size()) != 0) {
      return false;
    }
    p_ += word.size();
    return true;
  }
  bool string(std::string_view& out, bool& escaped);
  bool number();
  // A member's name and its colon.
  bool memberName();

  char* begin_;
  char* p_;
  char* end_;
  Handler& h_;
  std::vector<bool> objects_;  // open containers: true for an object
};

// At the opening quote. In place, the decoded string is written over the
// text it came from: every escape is at least as long as what it stands
// for. Otherwise `out` is the string as it stands in the text.
template <bool kInPlace>
bool Reader<kInPlace>::string(std::string_view& out, bool& escaped) {
  ++p_;
  char* start = p_;
  char* w = p_;
  escaped = false;
  while (true) {
    // Runs without special bytes are passed a byte at a time, without a
    // branch on each for the copy.
    while (p_ < end_ && *p_ != '"' && *p_ != '\\' &&
           static_cast<unsigned char>(*p_) >= 0x20) {
      if constexpr (kInPlace) *w = *p_;
      ++w;
      ++p_;
    }
    if (p_ >= end_ || static_cast<unsigned char>(*p_) < 0x20) return false;
    if (*p_ == '"') break;
    JsonEscape e =
        decodeJSONEscape(std::string_view(p_, static_cast<size_t>(end_ - p_)));
    if (e.length == 0) return false;
    escaped = true;
    if constexpr (kInPlace) {
      std::memcpy(w, e.out, e.bytes);
      w += e.bytes;
    }
    p_ += e.length;
  }
  if constexpr (kInPlace) {
    out = std::string_view(start, static_cast<size_t>(w - start));
  } else {
    out = std::string_view(start, static_cast<size_t>(p_ - start));
  }
  ++p_;
  return true;
}

template <bool kInPlace>
bool Reader<kInPlace>::number() {
  const std::string_view rest(p_, static_cast<size_t>(end_ - p_));
  const size_t n = jsonNumberEnd(rest, 0);
  if (n == std::string_view::npos) return false;
  const std::optional<JsonNumber> v = jsonNumberValue(rest.substr(0, n));
  if (!v) return false;
  p_ += n;
  if constexpr (kInPlace) {
    switch (v->kind) {
      case JsonNumber::Kind::kSigned:
        h_.integer(v->i);
        break;
      case JsonNumber::Kind::kUnsigned:
        h_.unsignedInteger(v->u);
        break;
      case JsonNumber::Kind::kDouble:
        h_.number(v->d);
        break;
      case JsonNumber::Kind::kNegativeZero:
        h_.negativeZero();
        break;
    }
  }
  return true;
}

template <bool kInPlace>
bool Reader<kInPlace>::memberName() {
  skipSpace();
  if (!at('"')) return false;
  const size_t quote = offset();
  std::string_view name;
  bool escaped;
  if (!string(name, escaped)) return false;
  if constexpr (kInPlace) {
    h_.name(name);
  } else {
    h_.name(quote, name, escaped);
  }
  skipSpace();
  if (!at(':')) return false;
  ++p_;
  return true;
}

template <bool kInPlace>
bool Reader<kInPlace>::run(JsonExtent extent) {
  while (true) {
    // A value.
    skipSpace();
    if (p_ >= end_) return false;
    switch (*p_) {
      case '{':
      case '[': {
        if (objects_.size() >= kJsonMaxDepth) return false;
        bool object = *p_ == '{';
        if constexpr (kInPlace) {
          if (object) {
            h_.beginObject();
          } else {
            h_.beginArray();
          }
        } else {
          h_.beginContainer(object, offset());
        }
        ++p_;
        objects_.push_back(object);
        skipSpace();
        if (at(object ? '}' : ']')) break;  // closed below
        if (object && !memberName()) return false;
        continue;
      }
      case '"': {
        std::string_view s;
        bool escaped;
        if (!string(s, escaped)) return false;
        if constexpr (kInPlace) h_.string(s);
        break;
      }
      case 't':
        if (!literal("true")) return false;
        if constexpr (kInPlace) h_.boolean(true);
        break;
      case 'f':
        if (!literal("false")) return false;
        if constexpr (kInPlace) h_.boolean(false);
        break;
      case 'n':
        if (!literal("null")) return false;
        if constexpr (kInPlace) h_.null();
        break;
      default:
        if (!number()) return false;
        break;
    }
    // After a value: close containers or move on to the next one.
    while (true) {
      if (objects_.empty()) {
        if (extent == JsonExtent::kFirstValue) return true;
        skipSpace();
        return p_ == end_;
      }
      if constexpr (!kInPlace) h_.valueEnd(offset());
      skipSpace();
      if (p_ >= end_) return false;
      bool object = objects_.back();
      if (*p_ == (object ? '}' : ']')) {
        if constexpr (kInPlace) {
          if (object) {
            h_.endObject();
          } else {
            h_.endArray();
          }
        } else {
          h_.endContainer(object, offset());
        }
        ++p_;
        objects_.pop_back();
        continue;
      }
      if (*p_ != ',') return false;
      ++p_;
      if (object && !memberName()) return false;
      break;
    }
  }
}

bool readInPlace(std::string& text, JsonHandler& h, JsonExtent extent) {
  return Reader<true>(text.data(), text.size(), h).run(extent);
}

}  // namespace

// Builds a decoded document: strings point into its text, and each array
// or object is moved into the document's storage, at its final size, when
// it closes.
class JsonTreeBuilder final : public JsonHandler {
 public:
  JsonTreeBuilder(JsonDocument& doc, bool keepIntegers)
      : doc_(doc), keepIntegers_(keepIntegers) {}

  void null() override { put(Json()); }
  void boolean(bool b) override { put(Json(b)); }
  void integer(int64_t n) override {
    put(keepIntegers_ ? Json(n) : Json(static_cast<double>(n)));
  }
  void unsignedInteger(uint64_t n) override {
    put(keepIntegers_ ? Json(n) : Json(static_cast<double>(n)));
  }
  void number(double d) override { put(Json(d)); }
  void negativeZero() override {
    put(keepIntegers_ ? Json(int64_t{0}) : Json(-0.0));
  }
  void string(std::string_view s) override { put(borrowed(s)); }
  void beginObject() override { frames_.push_back({true, members_.size()}); }
  void name(std::string_view s) override {
    members_.push_back(JsonMember{borrowed(s), Json()});
  }
  void endObject() override;
  void beginArray() override { frames_.push_back({false, values_.size()}); }
  void endArray() override;

  // The handle that owns `doc`.
  static Json adopt(std::unique_ptr<JsonDocument> doc) {
    Json v;
    v.kind_ = Json::kDocument;
    v.p_.doc = doc.release();
    return v;
  }

 private:
  struct Frame {
    bool object;
    size_t start;
  };

  static Json borrowed(std::string_view s) {
    Json v;
    v.kind_ = Json::Kind::kString;
    v.size_ = static_cast<uint32_t>(s.size());
    v.p_.s = s.data();
    return v;
  }
  void put(Json v) {
    if (frames_.empty()) {
      doc_.root = std::move(v);
    } else if (frames_.back().object) {
      members_.back().value = std::move(v);
    } else {
      values_.push_back(std::move(v));
    }
  }

  JsonDocument& doc_;
  bool keepIntegers_;
  std::vector<Frame> frames_;
  std::vector<Json> values_;         // elements of the open arrays
  std::vector<JsonMember> members_;  // members of the open objects
  std::vector<uint32_t> order_;
};

void JsonTreeBuilder::endArray() {
  size_t start = frames_.back().start;
  frames_.pop_back();
  size_t n = values_.size() - start;
  Json v;
  v.kind_ = Json::Kind::kArray;
  v.size_ = static_cast<uint32_t>(n);
  v.p_.a = doc_.allocate<Json>(n);
  for (size_t i = 0; i < n; ++i) {
    new (&v.p_.a[i]) Json(std::move(values_[start + i]));
  }
  values_.resize(start);
  put(std::move(v));
}

void JsonTreeBuilder::endObject() {
  size_t start = frames_.back().start;
  frames_.pop_back();
  size_t n = members_.size() - start;
  JsonMember* m = members_.data() + start;
  bool sorted = true;
  for (size_t i = 1; i < n && sorted; ++i) {
    sorted = m[i - 1].name.string() < m[i].name.string();
  }
  // Names in ascending byte order; of a repeated name, the later member.
  order_.resize(n);
  std::iota(order_.begin(), order_.end(), 0u);
  if (!sorted) {
    std::stable_sort(order_.begin(), order_.end(), [m](uint32_t a, uint32_t b) {
      return m[a].name.string() < m[b].name.string();
    });
    size_t kept = 0;
    for (size_t i = 0; i < n; ++i) {
      if (i + 1 < n &&
          m[order_[i]].name.string() == m[order_[i + 1]].name.string()) {
        continue;
      }
      order_[kept++] = order_[i];
    }
    order_.resize(kept);
  }
  Json v;
  v.kind_ = Json::Kind::kObject;
  v.size_ = static_cast<uint32_t>(order_.size());
  v.p_.m = doc_.allocate<JsonMember>(order_.size());
  for (size_t i = 0; i < order_.size(); ++i) {
    new (&v.p_.m[i]) JsonMember{std::move(m[order_[i]])};
  }
  members_.resize(start);
  put(std::move(v));
}

bool readJSON(std::string& text, JsonHandler& handler, JsonExtent extent) {
  // Most texts are valid UTF-8 already; only the others pay for a copy.
  if (!validUTF8(text)) text = sanitizeUTF8(text);
  return readInPlace(text, handler, extent);
}

Result<Json> decodeJSON(std::string text, bool keepIntegers) {
  auto doc = std::make_unique<JsonDocument>();
  doc->text = std::move(text);
  if (!validUTF8(doc->text)) doc->text = sanitizeUTF8(doc->text);
  // Marked before reading, which leaves such a text as it is (it has no
  // escape); the line end the writer adds is kept after it, so the line
  // is written in one piece without a copy.
  doc->keepIntegers = keepIntegers;
  if (scanCanonicalObject(doc->text, {}, nullptr)) {
    doc->canonical = true;
    doc->built = false;
    doc->text.push_back('\n');
    return JsonTreeBuilder::adopt(std::move(doc));
  }
  JsonTreeBuilder builder(*doc, keepIntegers);
  if (!readInPlace(doc->text, builder, JsonExtent::kWholeText)) {
    return Error("invalid JSON");
  }
  return JsonTreeBuilder::adopt(std::move(doc));
}

void JsonDocument::build() {
  built = true;
  JsonTreeBuilder builder(*this, keepIntegers);
  // A text in the writer's form is valid JSON within the reader's limits,
  // so this cannot fail; null is the safe value if it ever did.
  if (!readInPlace(text, builder, JsonExtent::kWholeText)) root = Json();
}

bool readJSONSpans(std::string& text, JsonSpanHandler& handler) {
  return Reader<false>(text.data(), text.size(), handler)
      .run(JsonExtent::kWholeText);
}

}  // namespace kavlin
