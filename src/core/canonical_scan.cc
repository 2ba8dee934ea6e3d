#include "core/canonical_scan.h"

#include <array>
#include <charconv>
#include <string>
#include <system_error>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/json.h"

namespace kavlin {
namespace {

// ASCII bytes that stand for themselves inside a canonical string.
constexpr auto kPlainStringByte = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) {
    t[c] = c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
  }
  return t;
}();

// How many of the bytes from `p` on, up to `n`, stand for themselves in a
// canonical string (plain ASCII other than " \\ < > &). Sixteen at a time
// where the processor has the instructions for it.
size_t plainPrefix(const char* p, size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'),
                lt = _mm_set1_epi8('<'), gt = _mm_set1_epi8('>'),
                amp = _mm_set1_epi8('&'), space = _mm_set1_epi8(0x20);
  while (i + 16 <= n) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    // Signed: bytes from 0x80 up are negative, so this also finds non-ASCII.
    __m128i bad = _mm_cmplt_epi8(v, space);
    bad = _mm_or_si128(bad, _mm_cmpeq_epi8(v, quote));
    bad = _mm_or_si128(bad, _mm_cmpeq_epi8(v, backslash));
    bad = _mm_or_si128(bad, _mm_cmpeq_epi8(v, lt));
    bad = _mm_or_si128(bad, _mm_cmpeq_epi8(v, gt));
    bad = _mm_or_si128(bad, _mm_cmpeq_epi8(v, amp));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(bad));
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(mask));
    i += 16;
  }
#endif
  while (i < n && kPlainStringByte[static_cast<unsigned char>(p[i])]) ++i;
  return i;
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
    do {
      std::string_view key;
      if (!string(key)) return false;
      if (!first && !(previous < key)) return false;  // unsorted or repeated
      first = false;
      previous = key;
      if (!take(':')) return false;
      std::optional<std::string_view>* slot = nullptr;
      size_t i = 0;
      for (std::string_view name : names) {
        if (values && name == key) slot = &values[i];
        ++i;
      }
      if (slot && at() == '"') {
        std::string_view v;
        if (!string(v)) return false;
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
        std::string_view ignored;
        return string(ignored);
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
  // none of < > &, valid UTF-8 without U+2028 or U+2029.
  bool string(std::string_view& out) {
    if (!take('"')) return false;
    size_t start = pos_;
    const size_t size = s_.size();
    while (pos_ < size) {
      // Plain ASCII is by far the most common; skip it in bulk.
      pos_ += plainPrefix(s_.data() + pos_, size - pos_);
      if (pos_ >= size) break;
      unsigned char c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        out = s_.substr(start, pos_ - start);
        ++pos_;
        return true;
      }
      if (c < 0x80) return false;  // control byte, backslash, < > &
      size_t n = utf8SequenceLength(s_, pos_);
      if (n == 0) return false;
      if (n == 3 && c == 0xE2 && s_[pos_ + 1] == '\x80' &&
          (static_cast<unsigned char>(s_[pos_ + 2]) & 0xFE) == 0xA8) {
        return false;
      }
      pos_ += n;
    }
    return false;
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
    // A negative zero decodes as the integer 0 and is written "0".
    if (d == 0 && text[0] == '-') return false;
    return formatNumberJSON(d) == text;
  }

  std::string_view s_;
  size_t pos_ = 0;
};

}  // namespace

bool scanCanonicalObject(std::string_view text,
                         std::initializer_list<std::string_view> names,
                         std::optional<std::string_view>* values) {
  CanonicalScanner scan(text);
  return scan.object(1, names, values) && scan.atEnd();
}

}  // namespace kavlin
