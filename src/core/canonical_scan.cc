#include "core/canonical_scan.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>

#include "core/json.h"
#include "core/json_bytes.h"

namespace kavlin {
namespace {

// Byte order of two member names. They are short, so a plain loop beats a
// library call, and one comparison answers both "before" and "equal".
int compareNames(std::string_view a, std::string_view b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// The canonical-form scanner behind scanCanonicalObject.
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
      if (m != 0) return pos + static_cast<size_t>(__builtin_ctzll(m));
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

  // A number in JSON's grammar whose shortest form is its own text.
  bool number() {
    size_t start = pos_;
    take('-');
    if (take('0')) {
    } else if (at() >= '1' && at() <= '9') {
      while (at() >= '0' && at() <= '9') ++pos_;
    } else {
      return false;
    }
    if (take('.')) {
      if (!(at() >= '0' && at() <= '9')) return false;
      while (at() >= '0' && at() <= '9') ++pos_;
    }
    if (at() == 'e' || at() == 'E') {
      ++pos_;
      if (!take('+')) take('-');
      if (!(at() >= '0' && at() <= '9')) return false;
      while (at() >= '0' && at() <= '9') ++pos_;
    }
    std::string_view text = s_.substr(start, pos_ - start);
    double d = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), d);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return false;
    // Only the writer's own spelling of the value: "1.0", "1e2" and digits
    // past the shortest ("749016663069248128") are other spellings.
    return formatNumberJSON(d) == text;
  }

  std::string_view s_;
  size_t pos_ = 0;
  // The special bytes of the 64 bytes from maskAt_ (see json_bytes.h).
  size_t maskAt_ = std::string_view::npos;
  uint64_t mask_ = 0;
};

}  // namespace

bool scanCanonicalObject(std::string_view text,
                         std::initializer_list<std::string_view> names,
                         std::optional<std::string_view>* values) {
  CanonicalScanner scan(text);
  return scan.object(1, names, values) && scan.atEnd();
}

}  // namespace kavlin
