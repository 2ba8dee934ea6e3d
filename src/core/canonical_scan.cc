#include "core/canonical_scan.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/json.h"
#include "core/json_bytes.h"
#include "core/json_grammar.h"

namespace kavlin {
namespace {

// The longest text, and the most names wanted, that the flat walk takes.
constexpr size_t kFlatMax = 4096;
constexpr size_t kFlatNames = 4;
// The most special bytes it takes: four to a member, for 64 members.
constexpr size_t kFlatSpecials = 256;

// The order of the first byte in which two words read from memory on a
// little-endian processor differ (the lowest is the first), 0 when equal.
inline int wordOrder(uint64_t x, uint64_t y) {
  if (x == y) return 0;
  const int shift = std::countr_zero(x ^ y) & ~7;
  return ((x >> shift) & 0xFF) < ((y >> shift) & 0xFF) ? -1 : 1;
}

inline uint64_t load64(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline uint64_t load32(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Byte order of two member names, one comparison answering both "before"
// and "equal". They are short, and mostly either equal (a wanted name) or
// different in their first byte: whole words, inlined, beat a call. The
// last word is read to end at the shorter name's last byte, overlapping
// the one before it, whose bytes are then known to be equal, so no name of
// four bytes or more is compared a byte at a time.
[[gnu::always_inline]] inline int compareNames(std::string_view a,
                                               std::string_view b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  const char* p = a.data();
  const char* q = b.data();
  int order = 0;
  if (std::endian::native == std::endian::little && n >= 8) {
    size_t i = 0;
    for (; order == 0 && n - i > 8; i += 8) {
      order = wordOrder(load64(p + i), load64(q + i));
    }
    if (order == 0) order = wordOrder(load64(p + n - 8), load64(q + n - 8));
  } else if (std::endian::native == std::endian::little && n >= 4) {
    order = wordOrder(load32(p), load32(q));
    if (order == 0) order = wordOrder(load32(p + n - 4), load32(q + n - 4));
  } else {
    for (size_t i = 0; order == 0 && i < n; ++i) {
      const auto x = static_cast<unsigned char>(p[i]);
      const auto y = static_cast<unsigned char>(q[i]);
      if (x != y) order = x < y ? -1 : 1;
    }
  }
  if (order != 0) return order;
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Whether two member names are the same bytes: compareNames's words,
// without the order.
[[gnu::always_inline]] inline bool sameName(std::string_view a,
                                            std::string_view b) {
  const size_t n = a.size();
  if (n != b.size()) return false;
  const char* p = a.data();
  const char* q = b.data();
  if (std::endian::native == std::endian::little && n >= 8) {
    for (size_t i = 0; n - i > 8; i += 8) {
      if (load64(p + i) != load64(q + i)) return false;
    }
    return load64(p + n - 8) == load64(q + n - 8);
  }
  if (std::endian::native == std::endian::little && n >= 4) {
    return load32(p) == load32(q) && load32(p + n - 4) == load32(q + n - 4);
  }
  return std::memcmp(p, q, n) == 0;
}

// The end of the number that starts at `pos`, when it is in JSON's grammar
// and spelled exactly as the writer spells its value; npos otherwise. The
// one rule for numbers of both scans below, on the reader's own grammar
// and value.
size_t writerNumberEnd(std::string_view s, size_t pos) {
  const size_t end = jsonNumberEnd(s, pos);
  if (end == std::string_view::npos) return end;
  const std::string_view text = s.substr(pos, end - pos);
  const std::optional<JsonNumber> value = jsonNumberValue(text);
  // Only the writer's own spelling of the value: "1.0", "1e2" and digits
  // past the shortest ("749016663069248128") are other spellings.
  if (!value || formatNumberJSON(value->asDouble()) != text) {
    return std::string_view::npos;
  }
  return end;
}

// The canonical-form scanner behind scanCanonicalGeneral.
class CanonicalScanner {
 public:
  explicit CanonicalScanner(std::string_view s) : s_(s) {}

  bool object(int depth, std::initializer_list<std::string_view> names,
              std::optional<std::string_view>* values) {
    if (depth > kMaxDepth || !take('{')) return false;
    if (take('}')) return true;
    std::string_view previous;
    bool first = true;
    // Keys and names both ascend, so one pass over the names finds them.
    const std::string_view* name = names.begin();
    std::optional<std::string_view>* slot = values;
    do {
      const std::string_view key = string();
      if (!key.data()) return false;
      // Unsorted or repeated.
      if (!first && compareNames(previous, key) >= 0) return false;
      first = false;
      previous = key;
      if (!take(':')) return false;
      // Mostly the next name wanted is this very key, so equality is tried
      // first, at the cost of a length check when it is not.
      bool wanted = false;
      while (name != names.end()) {
        if (name->size() == key.size() &&
            std::memcmp(name->data(), key.data(), key.size()) == 0) {
          wanted = true;
          break;
        }
        if (compareNames(*name, key) > 0) break;
        ++name;
        ++slot;
      }
      if (wanted && at() == '"') {
        const std::string_view v = string();
        if (!v.data()) return false;
        *slot = v;
      } else if (!value(depth)) {
        return false;
      }
    } while (take(','));
    return take('}');
  }

  bool atEnd() const { return pos_ == s_.size(); }

 private:
  // Deeper texts take the general path, which has its own limit.
  static constexpr int kMaxDepth = 64;

  char at() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }
  bool take(char c) {
    if (at() != c) return false;
    ++pos_;
    return true;
  }

  bool value(int depth) {
    switch (at()) {
      case '{':
        return object(depth + 1, {}, nullptr);
      case '[': {
        if (depth + 1 > kMaxDepth) return false;
        ++pos_;
        if (take(']')) return true;
        do {
          if (!value(depth + 1)) return false;
        } while (take(','));
        return take(']');
      }
      case '"': {
        return string().data() != nullptr;
      }
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default:
        return number();
    }
  }

  bool literal(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  // A string the writer would copy unchanged: no escapes, no control bytes,
  // none of < > &, valid UTF-8 without U+2028 or U+2029. Its contents, or a
  // view without data when the text is not such a string. Returned by value
  // rather than through a parameter: the view then stays in registers.
  // Inlined: a short string costs little more than the call would.
  [[gnu::always_inline]] std::string_view string() {
    if (!take('"')) return {};
    const size_t start = pos_;
    while (true) {
      pos_ = nextSpecial(pos_);
      if (pos_ >= s_.size()) return {};
      const auto c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        return std::string_view(s_.data() + start, pos_++ - start);
      }
      if (c < 0x80) return {};  // control byte, backslash, < > &
      const size_t n = utf8SequenceLength(s_, pos_);
      if (n == 0) return {};
      if (n == 3 && c == 0xE2 && s_[pos_ + 1] == '\x80' &&
          (static_cast<unsigned char>(s_[pos_ + 2]) & 0xFE) == 0xA8) {
        return {};
      }
      pos_ += n;
    }
  }

  // The first byte from `pos` on that does not stand for itself in a
  // string, or the end of the text.
  size_t nextSpecial(size_t pos) {
    while (pos < s_.size()) {
      if (pos < maskAt_ || pos - maskAt_ >= 64) loadMask(pos);
      const uint64_t m = mask_ >> (pos - maskAt_);
      if (m != 0) return pos + static_cast<size_t>(std::countr_zero(m));
      pos = maskAt_ + 64;
    }
    return s_.size();
  }

  void loadMask(size_t pos) {
    const size_t left = s_.size() - pos;
    if (left >= 64) {
      maskAt_ = pos;
      mask_ = specialMask(s_.data() + pos);
      return;
    }
    if (s_.size() >= 64) {
      // Near the end the block is the text's last 64 bytes, which take in
      // `pos` as well.
      maskAt_ = s_.size() - 64;
      mask_ = specialMask(s_.data() + maskAt_);
      return;
    }
    // A short text, padded with bytes that stand for themselves; only bits
    // within the text count.
    maskAt_ = pos;
    char tail[64];
    std::memset(tail, 'a', sizeof tail);
    std::memcpy(tail, s_.data() + pos, left);
    mask_ = specialMask(tail) & ((uint64_t{1} << left) - 1);
  }

  bool number() {
    pos_ = writerNumberEnd(s_, pos_);
    return pos_ != std::string_view::npos;
  }

  std::string_view s_;
  size_t pos_ = 0;
  // The special bytes of the 64 bytes from maskAt_ (see json_bytes.h).
  size_t maskAt_ = std::string_view::npos;
  uint64_t mask_ = 0;
};

}  // namespace

bool scanCanonicalGeneral(std::string_view text,
                          std::initializer_list<std::string_view> names,
                          std::optional<std::string_view>* values) {
  CanonicalScanner scan(text);
  return scan.object(1, names, values) && scan.atEnd();
}

namespace {

// The end of the literal or number at `pos` in the writer's spelling, or 0.
// Out of line: the flat walk's loop is then the strings' alone.
[[gnu::noinline]] size_t scalarEnd(std::string_view text, size_t pos) {
  switch (text[pos]) {
    case 't':
      return text.substr(pos, 4) == "true" ? pos + 4 : 0;
    case 'f':
      return text.substr(pos, 5) == "false" ? pos + 5 : 0;
    case 'n':
      return text.substr(pos, 4) == "null" ? pos + 4 : 0;
    default: {
      const size_t end = writerNumberEnd(text, pos);
      return end == std::string_view::npos ? 0 : end;
    }
  }
}

// scanCanonicalFlat, inlined into scanCanonicalObject: every followed
// event passes through both.
[[gnu::always_inline]] inline bool flatWalk(
    std::string_view text, std::initializer_list<std::string_view> names,
    std::optional<std::string_view>* values) {
  const size_t n = text.size();
  if (n < 2 || n > kFlatMax || text[0] != '{' || text[n - 1] != '}' ||
      names.size() > kFlatNames) {
    return false;
  }
  const char* p = text.data();
  uint64_t masks[kFlatMax / 64];
  specialMasks(text, masks);
  // Where the special bytes are, in order. In a flat object of plain values
  // every special byte is a quote where the walk expects one: two for each
  // key and each string value. Any other lands where a quote is expected,
  // or between a value and what follows it, and ends the walk. Two zeros
  // end the list: no quote is expected at 0, where the brace is.
  uint16_t at[kFlatSpecials + 2];
  size_t count = 0;
  for (size_t k = 0; k * 64 < n; ++k) {
    // A block adds at most 64.
    if (count > kFlatSpecials - 64) return false;
    for (uint64_t m = masks[k]; m != 0; m &= m - 1) {
      at[count++] = static_cast<uint16_t>(k * 64 + std::countr_zero(m));
    }
  }
  at[count] = at[count + 1] = 0;
  const uint16_t* special = at;
  // Views without data are members not found: no optional is built until
  // the walk succeeds.
  std::string_view found[kFlatNames] = {};
  const std::string_view* name = names.begin();
  std::string_view previous;
  size_t pos = 1;
  while (true) {
    // A quote is never the last byte, the brace, so one byte follows it;
    // and one after the colon, for the same reason.
    const size_t close = special[1];
    if (special[0] != pos || p[pos] != '"' || p[close] != '"' ||
        p[close + 1] != ':') {
      return false;
    }
    const std::string_view key(p + pos + 1, close - pos - 1);
    // Mostly each key is the next name wanted. `name` is then past every
    // name up to the previous key, and names ascend strictly, so such a key
    // follows the previous one and needs no comparison with it.
    bool wanted = name != names.end() && sameName(*name, key);
    if (!wanted) {
      if (pos > 1 && compareNames(previous, key) >= 0) return false;
      int order = 1;
      while (name != names.end() && (order = compareNames(*name, key)) < 0) {
        ++name;
      }
      wanted = order == 0;
    }
    previous = key;
    const size_t value = close + 2;
    size_t end;
    if (p[value] == '"') {
      const size_t stop = special[3];
      if (special[2] != value || p[stop] != '"') return false;
      special += 4;
      if (wanted) {
        found[name - names.begin()] =
            std::string_view(p + value + 1, stop - value - 1);
      }
      end = stop + 1;  // a quote is never the last byte
    } else {
      special += 2;
      end = scalarEnd(text, value);
      if (end == 0 || end >= n) return false;
    }
    if (wanted) ++name;
    if (p[end] == ',') {
      pos = end + 1;
      continue;
    }
    // Anything else (a nested value, an escape, a byte past ASCII) is for
    // the general scan, scanCanonicalGeneral, to judge.
    if (p[end] != '}' || end + 1 != n) return false;
    for (size_t i = 0; i < names.size(); ++i) {
      if (found[i].data()) values[i] = found[i];
    }
    return true;
  }
}

}  // namespace

bool scanCanonicalFlat(std::string_view text,
                       std::initializer_list<std::string_view> names,
                       std::optional<std::string_view>* values) {
  return flatWalk(text, names, values);
}

bool scanCanonicalObject(std::string_view text,
                         std::initializer_list<std::string_view> names,
                         std::optional<std::string_view>* values) {
  // A flat object of plain strings, the form of every followed event, is
  // judged from one classification of its bytes (scanCanonicalFlat); the
  // general scan, scanCanonicalGeneral, judges everything the flat walk
  // cannot.
  return flatWalk(text, names, values) ||
         scanCanonicalGeneral(text, names, values);
}

}  // namespace kavlin
