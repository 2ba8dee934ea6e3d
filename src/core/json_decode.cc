// Decoding of large answers without extra copies. The general parser keeps
// a decoded and a raw copy of every token while it reads, so a 16 MiB text
// costs four or five times its size; this one reads the owned text in place
// and builds each string once, at its final size. It accepts exactly what
// decodeJSON accepts and gives the same values (the tests compare the two).
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/json.h"
#include "core/text.h"

namespace kavlin {

namespace {

constexpr size_t kMaxDepth = 10000;

void appendUTF8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// An iterative reader (no recursion, so nesting depth costs heap, not
// stack) over text already known to be valid UTF-8.
class Reader {
 public:
  Reader(std::string_view text, bool keepIntegers)
      : p_(text.data()),
        end_(text.data() + text.size()),
        keepIntegers_(keepIntegers) {}

  bool parse(Json& root);

 private:
  void skipSpace() {
    while (p_ < end_ &&
           (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) {
      ++p_;
    }
  }
  bool literal(std::string_view word) {
    if (static_cast<size_t>(end_ - p_) < word.size() ||
        std::memcmp(p_, word.data(), word.size()) != 0) {
      return false;
    }
    p_ += word.size();
    return true;
  }
  bool string(std::string& out);
  bool escape(std::string& out);
  bool hex4(uint32_t& v);
  bool number(Json& out);
  // Places a finished value where the open container wants it.
  Json* put(Json v);

  const char* p_;
  const char* end_;
  bool keepIntegers_;
  Json root_;
  std::vector<Json*> stack_;
  Json* slot_ = nullptr;
};

Json* Reader::put(Json v) {
  if (stack_.empty()) {
    root_ = std::move(v);
    return &root_;
  }
  Json* top = stack_.back();
  if (top->is_array()) {
    top->push_back(std::move(v));
    return &top->back();
  }
  *slot_ = std::move(v);
  return slot_;
}

bool Reader::hex4(uint32_t& v) {
  if (end_ - p_ < 4) return false;
  v = 0;
  for (int i = 0; i < 4; ++i) {
    int d = hexValue(p_[i]);
    if (d < 0) return false;
    v = v * 16 + static_cast<uint32_t>(d);
  }
  p_ += 4;
  return true;
}

// After the backslash.
bool Reader::escape(std::string& out) {
  if (p_ >= end_) return false;
  char c = *p_++;
  switch (c) {
    case '"':
      out.push_back('"');
      return true;
    case '\\':
      out.push_back('\\');
      return true;
    case '/':
      out.push_back('/');
      return true;
    case 'b':
      out.push_back('\b');
      return true;
    case 'f':
      out.push_back('\f');
      return true;
    case 'n':
      out.push_back('\n');
      return true;
    case 'r':
      out.push_back('\r');
      return true;
    case 't':
      out.push_back('\t');
      return true;
    case 'u': {
      uint32_t cp = 0;
      if (!hex4(cp)) return false;
      if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // lone low half
      if (cp >= 0xD800 && cp <= 0xDBFF) {
        uint32_t low = 0;
        if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
        p_ += 2;
        if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      }
      appendUTF8(out, cp);
      return true;
    }
    default:
      return false;
  }
}

// At the opening quote. The closing quote is found first so that the
// string is allocated once at its final size (escapes only shrink it).
bool Reader::string(std::string& out) {
  ++p_;
  const char* q = p_;
  while (q < end_ && *q != '"') {
    if (static_cast<unsigned char>(*q) < 0x20) return false;
    q += *q == '\\' ? 2 : 1;
  }
  if (q >= end_) return false;
  out.clear();
  out.reserve(static_cast<size_t>(q - p_));
  while (true) {
    const char* run = p_;
    while (p_ < end_ && *p_ != '"' && *p_ != '\\') ++p_;
    out.append(run, static_cast<size_t>(p_ - run));
    if (p_ >= end_) return false;
    if (*p_ == '"') {
      ++p_;
      return true;
    }
    ++p_;
    if (!escape(out)) return false;
  }
}

bool Reader::number(Json& out) {
  const char* start = p_;
  auto digits = [&] {
    const char* s = p_;
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    return p_ > s;
  };
  if (p_ < end_ && *p_ == '-') ++p_;
  if (p_ < end_ && *p_ == '0') {
    ++p_;
  } else if (!digits()) {
    return false;
  }
  bool integral = true;
  if (p_ < end_ && *p_ == '.') {
    ++p_;
    integral = false;
    if (!digits()) return false;
  }
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    ++p_;
    integral = false;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (!digits()) return false;
  }
  std::string text(start, p_);
  // Integers are read exactly first, as the general parser does, and only
  // then widened; one that does not fit is read as a fraction.
  if (integral) {
    errno = 0;
    char* stop = nullptr;
    if (text[0] == '-') {
      long long v = std::strtoll(text.c_str(), &stop, 10);
      if (errno == 0 && *stop == '\0') {
        out = keepIntegers_ ? Json(static_cast<int64_t>(v))
                            : Json(static_cast<double>(v));
        return true;
      }
    } else {
      unsigned long long v = std::strtoull(text.c_str(), &stop, 10);
      if (errno == 0 && *stop == '\0') {
        out = keepIntegers_ ? Json(static_cast<uint64_t>(v))
                            : Json(static_cast<double>(v));
        return true;
      }
    }
  }
  char* stop = nullptr;
  double d = std::strtod(text.c_str(), &stop);
  if (*stop != '\0' || !std::isfinite(d)) return false;
  out = Json(d);
  return true;
}

bool Reader::parse(Json& root) {
  // A byte-order mark at the very start is skipped, as decodeJSON does.
  if (end_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) p_ += 3;
  std::string key;
  while (true) {
    // A value.
    skipSpace();
    if (p_ >= end_) return false;
    switch (*p_) {
      case '{':
      case '[': {
        if (stack_.size() >= kMaxDepth) return false;
        bool object = *p_ == '{';
        ++p_;
        stack_.push_back(put(object ? Json::object() : Json::array()));
        skipSpace();
        if (p_ < end_ && *p_ == (object ? '}' : ']')) {
          ++p_;
          stack_.pop_back();
          break;
        }
        if (object) {
          if (p_ >= end_ || *p_ != '"' || !string(key)) return false;
          skipSpace();
          if (p_ >= end_ || *p_ != ':') return false;
          ++p_;
          slot_ = &(*stack_.back())[std::move(key)];
        }
        continue;
      }
      case '"': {
        std::string s;
        if (!string(s)) return false;
        put(Json(std::move(s)));
        break;
      }
      case 't':
        if (!literal("true")) return false;
        put(Json(true));
        break;
      case 'f':
        if (!literal("false")) return false;
        put(Json(false));
        break;
      case 'n':
        if (!literal("null")) return false;
        put(Json(nullptr));
        break;
      default: {
        Json n;
        if (!number(n)) return false;
        put(std::move(n));
        break;
      }
    }
    // After a value: close containers or move to the next member.
    while (true) {
      if (stack_.empty()) {
        skipSpace();
        if (p_ != end_) return false;
        root = std::move(root_);
        return true;
      }
      skipSpace();
      if (p_ >= end_) return false;
      bool object = stack_.back()->is_object();
      if (*p_ == (object ? '}' : ']')) {
        ++p_;
        stack_.pop_back();
        continue;
      }
      if (*p_ != ',') return false;
      ++p_;
      if (object) {
        skipSpace();
        if (p_ >= end_ || *p_ != '"' || !string(key)) return false;
        skipSpace();
        if (p_ >= end_ || *p_ != ':') return false;
        ++p_;
        // A repeated name keeps the later member.
        slot_ = &(*stack_.back())[std::move(key)];
      }
      break;
    }
  }
}

}  // namespace

Result<Json> decodeJSONOwned(std::string text, bool keepIntegers) {
  if (!validUTF8(text)) text = sanitizeUTF8(text);
  Json v;
  if (!Reader(text, keepIntegers).parse(v)) {
    return Error("invalid JSON");
  }
  return v;
}

}  // namespace kavlin
