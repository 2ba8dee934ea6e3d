#include "core/json_read.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <numeric>
#include <vector>

#include "core/canonical_scan.h"
#include "core/json.h"
#include "core/json_escape.h"

namespace kavlin {

namespace {

constexpr size_t kMaxDepth = 10000;

// An iterative reader (no recursion, so nesting depth costs heap, not
// stack) over text already known to be valid UTF-8.
class Reader {
 public:
  Reader(std::string& text, JsonHandler& h)
      : p_(text.data()), end_(text.data() + text.size()), h_(h) {}

  bool run(JsonExtent extent);

 private:
  void skipSpace() {
    while (p_ < end_ &&
           (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) {
      ++p_;
    }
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
  bool string(std::string_view& out);
  bool number();
  // A member's name and its colon.
  bool memberName();

  char* p_;
  char* end_;
  JsonHandler& h_;
  std::vector<bool> objects_;  // open containers: true for an object
};

// At the opening quote. The decoded string is written over the text it
// came from: every escape is at least as long as what it stands for.
bool Reader::string(std::string_view& out) {
  ++p_;
  char* start = p_;
  char* w = p_;
  while (p_ < end_) {
    char c = *p_;
    if (c == '"') {
      out = std::string_view(start, static_cast<size_t>(w - start));
      ++p_;
      return true;
    }
    if (static_cast<unsigned char>(c) < 0x20) return false;
    if (c == '\\') {
      JsonEscape e = decodeJSONEscape(
          std::string_view(p_, static_cast<size_t>(end_ - p_)));
      if (e.length == 0) return false;
      // Never longer than the escape, so it fits where the escape was.
      std::memcpy(w, e.out, e.bytes);
      w += e.bytes;
      p_ += e.length;
      continue;
    }
    *w++ = c;
    ++p_;
  }
  return false;
}

bool Reader::number() {
  const char* start = p_;
  auto digits = [&] {
    const char* s = p_;
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    return p_ > s;
  };
  if (at('-')) ++p_;
  if (at('0')) {
    ++p_;
  } else if (!digits()) {
    return false;
  }
  bool integral = true;
  if (at('.')) {
    ++p_;
    integral = false;
    if (!digits()) return false;
  }
  if (at('e') || at('E')) {
    ++p_;
    integral = false;
    if (at('+') || at('-')) ++p_;
    if (!digits()) return false;
  }
  // Integers are read exactly first; one that does not fit 64 bits is read
  // as a fraction.
  if (integral) {
    if (*start == '-') {
      int64_t v = 0;
      auto r = std::from_chars(start, p_, v);
      if (r.ec == std::errc() && r.ptr == p_) {
        // "-0" is the double -0, which the writer writes as "-0" again.
        if (v == 0) {
          h_.number(-0.0);
        } else {
          h_.integer(v);
        }
        return true;
      }
    } else {
      uint64_t v = 0;
      auto r = std::from_chars(start, p_, v);
      if (r.ec == std::errc() && r.ptr == p_) {
        h_.unsignedInteger(v);
        return true;
      }
    }
  }
  // strtod wants a terminated text; numbers are short, so a small buffer
  // usually does.
  size_t n = static_cast<size_t>(p_ - start);
  char small[64];
  std::string large;
  const char* z = small;
  if (n < sizeof small) {
    std::memcpy(small, start, n);
    small[n] = '\0';
  } else {
    large.assign(start, n);
    z = large.c_str();
  }
  char* stop = nullptr;
  double d = std::strtod(z, &stop);
  if (stop != z + n || !std::isfinite(d)) return false;
  h_.number(d);
  return true;
}

bool Reader::memberName() {
  skipSpace();
  std::string_view name;
  if (!at('"') || !string(name)) return false;
  h_.name(name);
  skipSpace();
  if (!at(':')) return false;
  ++p_;
  return true;
}

bool Reader::run(JsonExtent extent) {
  while (true) {
    // A value.
    skipSpace();
    if (p_ >= end_) return false;
    switch (*p_) {
      case '{':
      case '[': {
        if (objects_.size() >= kMaxDepth) return false;
        bool object = *p_ == '{';
        ++p_;
        if (object) {
          h_.beginObject();
        } else {
          h_.beginArray();
        }
        objects_.push_back(object);
        skipSpace();
        if (at(object ? '}' : ']')) break;  // closed below
        if (object && !memberName()) return false;
        continue;
      }
      case '"': {
        std::string_view s;
        if (!string(s)) return false;
        h_.string(s);
        break;
      }
      case 't':
        if (!literal("true")) return false;
        h_.boolean(true);
        break;
      case 'f':
        if (!literal("false")) return false;
        h_.boolean(false);
        break;
      case 'n':
        if (!literal("null")) return false;
        h_.null();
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
      skipSpace();
      if (p_ >= end_) return false;
      bool object = objects_.back();
      if (*p_ == (object ? '}' : ']')) {
        ++p_;
        objects_.pop_back();
        if (object) {
          h_.endObject();
        } else {
          h_.endArray();
        }
        continue;
      }
      if (*p_ != ',') return false;
      ++p_;
      if (object && !memberName()) return false;
      break;
    }
  }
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
  return Reader(text, handler).run(extent);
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
  if (!Reader(doc->text, builder).run(JsonExtent::kWholeText)) {
    return Error("invalid JSON");
  }
  return JsonTreeBuilder::adopt(std::move(doc));
}

void JsonDocument::build() {
  built = true;
  JsonTreeBuilder builder(*this, keepIntegers);
  // A text in the writer's form is valid JSON within the reader's limits,
  // so this cannot fail; null is the safe value if it ever did.
  if (!Reader(text, builder).run(JsonExtent::kWholeText)) root = Json();
}

}  // namespace kavlin
