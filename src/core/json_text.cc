#include "core/json_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "core/canonical_scan.h"
#include "core/json_grammar.h"
#include "core/json_read.h"
#include "core/redact.h"
#include "core/utf8.h"

namespace kavlin {
namespace {

// Objects out of order up to this size are put in order within the text
// itself, through a copy this large at most; larger ones keep a list of
// spans instead.
constexpr size_t kInPlace = 64 * 1024;

using Escape = JsonEscape;
Escape decodeEscape(std::string_view s, size_t at) {
  return decodeJSONEscape(s.substr(at));
}

// Writes a string's decoded parts with every occurrence of a secret
// replaced: the parts are held back only as long as an occurrence could
// still be completed by the next one.
class RedactingParts {
 public:
  RedactingParts(JsonSink& out, const JsonText::Redaction& r)
      : out_(out), r_(r) {}
  void add(std::string_view part) {
    while (!part.empty()) {
      size_t take = std::min(part.size(), kSlice);
      held_.append(part.substr(0, take));
      part.remove_prefix(take);
      drain(false);
    }
  }
  void finish() { drain(true); }

 private:
  static constexpr size_t kSlice = 64 * 1024;
  void drain(bool last) {
    size_t pos = 0;
    for (size_t hit; (hit = held_.find(r_.secret, pos)) != std::string::npos;
         pos = hit + r_.secret.size()) {
      writeStringPart(out_, std::string_view(held_).substr(pos, hit - pos));
      writeStringPart(out_, r_.marker);
    }
    size_t keep = last ? 0 : std::min(held_.size() - pos, r_.secret.size() - 1);
    size_t cut = held_.size() - keep;
    // Parts end on whole UTF-8 sequences.
    while (cut > pos && cut < held_.size() &&
           (static_cast<unsigned char>(held_[cut]) & 0xC0) == 0x80) {
      --cut;
    }
    writeStringPart(out_, std::string_view(held_).substr(pos, cut - pos));
    held_.erase(0, cut);
  }

  JsonSink& out_;
  const JsonText::Redaction& r_;
  std::string held_;
};

}  // namespace

// Told by the reader where the parts of the text are, it orders the
// members of each object, keeping only the open objects' members while the
// text is read.
class JsonTextReader final : public JsonSpanHandler {
 public:
  explicit JsonTextReader(JsonText& t) : t_(t), s_(t.text_) {}

  void beginContainer(bool object, size_t open) override {
    frames_.push_back({object, static_cast<uint32_t>(open),
                       static_cast<uint32_t>(members_.size()),
                       static_cast<uint32_t>(pool_.size())});
  }
  void endContainer(bool object, size_t close) override {
    if (object) finish(frames_.back(), close);
    frames_.pop_back();
  }
  void name(size_t quote, std::string_view name, bool escaped) override;
  void valueEnd(size_t end) override {
    const Frame& top = frames_.back();
    if (top.object && members_.size() > top.members) {
      members_.back().end = static_cast<uint32_t>(end);
    }
  }

 private:
  struct Member {
    uint32_t begin;   // the name's opening quote
    uint32_t end;     // just past the value
    uint32_t key;     // the decoded name: in the text, or in pool_
    uint32_t keyLen;  // kPooled set when in pool_
  };
  static constexpr uint32_t kPooled = 0x80000000u;
  struct Frame {
    bool object;
    uint32_t open;
    uint32_t members;  // the first of members_
    uint32_t pool;     // pool_'s size when the object opened
  };

  std::string_view key(const Member& m) const {
    if (m.keyLen & kPooled) {
      return std::string_view(pool_).substr(m.key, m.keyLen & ~kPooled);
    }
    return std::string_view(s_).substr(m.key, m.keyLen);
  }
  void finish(const Frame& f, size_t close);

  JsonText& t_;
  std::string& s_;
  std::vector<Frame> frames_;
  std::vector<Member> members_;  // of the open objects
  std::string pool_;             // names with escapes, decoded
  std::string scratch_;
  std::vector<uint32_t> order_;
  std::vector<std::string> renamed_;
};

// A name without an escape is its own decoded form, in the text; one with
// escapes is decoded into the pool.
void JsonTextReader::name(size_t quote, std::string_view name, bool escaped) {
  Member m{static_cast<uint32_t>(quote), 0, 0, 0};
  if (!escaped) {
    m.key = static_cast<uint32_t>(quote + 1);
    m.keyLen = static_cast<uint32_t>(name.size());
  } else {
    m.key = static_cast<uint32_t>(pool_.size());
    for (size_t i = 0; i < name.size();) {
      if (name[i] != '\\') {
        pool_.push_back(name[i++]);
        continue;
      }
      Escape e = decodeJSONEscape(name.substr(i));
      pool_.append(e.out, e.bytes);
      i += e.length;
    }
    m.keyLen = static_cast<uint32_t>(pool_.size() - m.key) | kPooled;
  }
  members_.push_back(m);
}

void JsonTextReader::finish(const Frame& f, size_t close) {
  const Member* m = members_.data() + f.members;
  const size_t n = members_.size() - f.members;
  const bool root = frames_.size() == 1;
  const std::string& secret = t_.redaction_.secret;
  bool sorted = true, renamed = false;
  for (size_t i = 0; i < n; ++i) {
    if (i > 0 && sorted) sorted = key(m[i - 1]) < key(m[i]);
    if (!secret.empty() && key(m[i]).find(secret) != std::string_view::npos) {
      renamed = true;
    }
  }
  if (sorted && !renamed && !root) {
    members_.resize(f.members);
    pool_.resize(f.pool);
    return;
  }
  // Names in ascending byte order; of a repeated name, the later member.
  order_.resize(n);
  for (size_t i = 0; i < n; ++i) order_[i] = static_cast<uint32_t>(i);
  auto keepLast = [&](auto same) {
    size_t kept = 0;
    for (size_t i = 0; i < order_.size(); ++i) {
      if (i + 1 < order_.size() && same(order_[i], order_[i + 1])) continue;
      order_[kept++] = order_[i];
    }
    order_.resize(kept);
  };
  if (!sorted) {
    std::sort(order_.begin(), order_.end(), [&](uint32_t a, uint32_t b) {
      int c = key(m[a]).compare(key(m[b]));
      return c < 0 || (c == 0 && a < b);
    });
    keepLast([&](uint32_t a, uint32_t b) { return key(m[a]) == key(m[b]); });
  }
  if (renamed) {
    // Renamed members are ordered again by their new names; of two that
    // now collide, the later in the old order stays (as redactStrings
    // does to a decoded value).
    renamed_.assign(n, std::string());
    for (uint32_t i : order_) {
      renamed_[i] = replaceAll(key(m[i]), secret, t_.redaction_.marker);
    }
    std::stable_sort(order_.begin(), order_.end(), [&](uint32_t a, uint32_t b) {
      return renamed_[a] < renamed_[b];
    });
    keepLast(
        [&](uint32_t a, uint32_t b) { return renamed_[a] == renamed_[b]; });
  }
  if (root) {
    t_.top_.clear();
    for (uint32_t i : order_) t_.top_.push_back({m[i].begin, m[i].end});
  } else if (close - f.open - 1 <= kInPlace) {
    scratch_.clear();
    for (uint32_t i : order_) {
      if (!scratch_.empty()) scratch_.push_back(',');
      scratch_.append(s_, m[i].begin, m[i].end - m[i].begin);
    }
    // What the dropped members took becomes white space.
    std::memcpy(s_.data() + f.open + 1, scratch_.data(), scratch_.size());
    std::memset(s_.data() + f.open + 1 + scratch_.size(), ' ',
                close - f.open - 1 - scratch_.size());
  } else {
    t_.orders_.push_back({f.open, static_cast<uint32_t>(close),
                          static_cast<uint32_t>(t_.spans_.size()),
                          static_cast<uint32_t>(order_.size())});
    for (uint32_t i : order_) t_.spans_.push_back({m[i].begin, m[i].end});
  }
  members_.resize(f.members);
  pool_.resize(f.pool);
}

Result<JsonText> JsonText::read(std::string text, Redaction redaction) {
  if (text.size() >= std::numeric_limits<uint32_t>::max()) {
    return Error("invalid JSON");
  }
  JsonText t;
  t.text_ = std::move(text);
  if (!validUTF8(t.text_)) t.text_ = sanitizeUTF8(t.text_);
  t.redaction_ = std::move(redaction);
  // A text already in the writer's form is copied as it is, unless a
  // secret is spelled in it (it has no escape, so only as its bytes).
  if (scanCanonicalObject(t.text_, {}, nullptr) &&
      (t.redaction_.secret.empty() ||
       t.text_.find(t.redaction_.secret) == std::string::npos)) {
    t.canonical_ = true;
  }
  JsonTextReader reader(t);
  if (!readJSONSpans(t.text_, reader)) return Error("invalid JSON");
  while (jsonSpace(t.text_[t.root_])) ++t.root_;
  switch (t.text_[t.root_]) {
    case '{':
      t.kind_ = Json::Kind::kObject;
      break;
    case '[':
      t.kind_ = Json::Kind::kArray;
      break;
    case '"':
      t.kind_ = Json::Kind::kString;
      break;
    case 't':
    case 'f':
      t.kind_ = Json::Kind::kBoolean;
      break;
    case 'n':
      t.kind_ = Json::Kind::kNull;
      break;
    default:
      t.kind_ = Json::Kind::kFloat;
  }
  std::sort(t.orders_.begin(), t.orders_.end(),
            [](const Order& a, const Order& b) { return a.open < b.open; });
  return t;
}

const JsonText::Order* JsonText::orderAt(size_t open) const {
  auto it =
      std::lower_bound(orders_.begin(), orders_.end(), open,
                       [](const Order& o, size_t at) { return o.open < at; });
  return it != orders_.end() && it->open == open ? &*it : nullptr;
}

size_t JsonText::writeString(JsonSink& out, size_t at) const {
  std::string_view s(text_);
  out.push_back('"');
  std::optional<RedactingParts> redacting;
  if (!redaction_.secret.empty()) redacting.emplace(out, redaction_);
  auto part = [&](std::string_view p) {
    if (redacting) {
      redacting->add(p);
    } else {
      writeStringPart(out, p);
    }
  };
  size_t p = at + 1;
  while (true) {
    size_t run = s.find_first_of("\"\\", p);
    if (run > p) part(s.substr(p, run - p));
    p = run;
    if (s[p] == '"') break;
    Escape e = decodeEscape(s, p);
    part(std::string_view(e.out, e.bytes));
    p += e.length;
  }
  if (redacting) redacting->finish();
  out.push_back('"');
  return p + 1;
}

std::string JsonText::decodedString(size_t at) const {
  std::string_view s(text_);
  std::string out;
  size_t p = at + 1;
  while (true) {
    size_t run = s.find_first_of("\"\\", p);
    out.append(s.substr(p, run - p));
    p = run;
    if (s[p] == '"') break;
    Escape e = decodeEscape(s, p);
    out.append(e.out, e.bytes);
    p += e.length;
  }
  if (!redaction_.secret.empty()) {
    out = replaceAll(out, redaction_.secret, redaction_.marker);
  }
  return out;
}

size_t JsonText::writeNumber(JsonSink& out, size_t at) const {
  const size_t end = jsonNumberEnd(text_, at);
  // Read as a tree would read it, into a double.
  const std::optional<JsonNumber> v =
      jsonNumberValue(std::string_view(text_).substr(at, end - at));
  out.append(formatNumberJSON(v ? v->asDouble() : 0));
  return end;
}

void JsonText::strings(std::initializer_list<std::string_view> names,
                       std::optional<std::string>* values) const {
  for (size_t i = 0; i < names.size(); ++i) values[i].reset();
  if (kind_ != Json::Kind::kObject) return;
  for (const Span& m : top_) {
    std::string name = decodedString(m.begin);
    const std::string_view* wanted =
        std::find(names.begin(), names.end(), std::string_view(name));
    if (wanted == names.end()) continue;
    // Past the name, the colon and the white space around it.
    size_t v = m.begin + 1;
    while (text_[v] != '"') v += text_[v] == '\\' ? 2 : 1;
    ++v;
    while (jsonSpace(text_[v]) || text_[v] == ':') ++v;
    if (text_[v] == '"') values[wanted - names.begin()] = decodedString(v);
  }
}

void JsonText::write(JsonSink& out) const {
  if (canonical_) {
    out.append(text_);
    return;
  }
  // The open containers: written in the text's order from `at`, or, for
  // objects out of order, span by span.
  struct Open {
    bool object;
    size_t at;  // in the text's order: where to go on
    bool bySpans = false;
    const Span* next = nullptr;  // the next member
    const Span* last = nullptr;
    size_t close = 0;  // the closing brace
    bool first = true;
  };
  std::vector<Open> open;
  std::string_view s(text_);
  auto skip = [&](size_t p) {
    while (jsonSpace(s[p])) ++p;
    return p;
  };
  // Writes the value at `p`: a scalar, whose end it returns, or the
  // opening of a container, which it leaves open (npos).
  auto value = [&](size_t p) -> size_t {
    switch (s[p]) {
      case '{': {
        out.push_back('{');
        if (p == root_) {
          open.push_back(
              {true, 0, true, top_.data(), top_.data() + top_.size(), 0});
        } else if (const Order* o = orderAt(p)) {
          open.push_back({true, 0, true, spans_.data() + o->first,
                          spans_.data() + o->first + o->count, o->close});
        } else {
          open.push_back({true, p + 1});
        }
        return std::string_view::npos;
      }
      case '[':
        out.push_back('[');
        open.push_back({false, p + 1});
        return std::string_view::npos;
      case '"':
        return writeString(out, p);
      case 't':
        out.append("true");
        return p + 4;
      case 'f':
        out.append("false");
        return p + 5;
      case 'n':
        out.append("null");
        return p + 4;
      default:
        return writeNumber(out, p);
    }
  };
  // A member: its name, the colon, and then its value.
  auto member = [&](size_t p) {
    p = writeString(out, p);
    out.push_back(':');
    p = skip(p);
    return value(skip(p + 1));
  };
  size_t end = value(root_);
  while (!open.empty()) {
    Open& top = open.back();
    if (top.bySpans) {
      if (top.next == top.last) {
        out.push_back('}');
        end = top.close + 1;
        open.pop_back();
      } else {
        if (!top.first) out.push_back(',');
        top.first = false;
        end = member((top.next++)->begin);
      }
    } else {
      size_t p = skip(top.at);
      if (s[p] == '}' || s[p] == ']') {
        out.push_back(s[p]);
        end = p + 1;
        open.pop_back();
      } else {
        if (s[p] == ',') {
          out.push_back(',');
          p = skip(p + 1);
        }
        end = top.object ? member(p) : value(p);
      }
    }
    // A finished value: its container goes on after it.
    if (end != std::string_view::npos && !open.empty()) {
      Open& parent = open.back();
      if (!parent.bySpans) parent.at = end;
    }
  }
}

std::string JsonText::encode() const {
  JsonSink sink;
  write(sink);
  return sink.take();
}

void JsonText::writeLine(Output& out) const {
  JsonSink sink(out);
  write(sink);
  sink.push_back('\n');
}

}  // namespace kavlin
