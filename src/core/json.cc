#include "core/json.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <system_error>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kavlin {
namespace {

// Bytes the writer copies unchanged; runs of them are appended at once.
bool plainByte(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' &&
         c != '>' && c != '&';
}

void appendString(std::string& out, std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    size_t run = i;
    while (run < s.size() && plainByte(static_cast<unsigned char>(s[run]))) {
      ++run;
    }
    if (run > i) {
      out.append(s.substr(i, run - i));
      i = run;
      if (i == s.size()) break;
    }
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      size_t n = utf8SequenceLength(s, i);
      if (n == 0) {
        out.append("\\ufffd");
        ++i;
        continue;
      }
      // U+2028 and U+2029 (E2 80 A8/A9) break JavaScript string literals.
      if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
          (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
        out.append(s[i + 2] == '\xA8' ? "\\u2028" : "\\u2029");
      } else {
        out.append(s.substr(i, n));
      }
      i += n;
      continue;
    }
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      case '<':
        out.append("\\u003c");
        break;
      case '>':
        out.append("\\u003e");
        break;
      case '&':
        out.append("\\u0026");
        break;
      default:
        if (c < 0x20) {
          out.append("\\u00");
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
  out.push_back('"');
}

void appendValue(std::string& out, const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      out.append("null");
      break;
    case Json::value_t::boolean:
      out.append(v.get<bool>() ? "true" : "false");
      break;
    case Json::value_t::number_integer:
      out.append(std::to_string(v.get<int64_t>()));
      break;
    case Json::value_t::number_unsigned:
      out.append(std::to_string(v.get<uint64_t>()));
      break;
    case Json::value_t::number_float:
      out.append(formatNumberJSON(v.get<double>()));
      break;
    case Json::value_t::string:
      appendString(out, v.get_ref<const std::string&>());
      break;
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v) {
        if (!first) out.push_back(',');
        first = false;
        appendValue(out, e);
      }
      out.push_back(']');
      break;
    }
    case Json::value_t::object: {
      // The object's map keeps its keys in ascending byte order already.
      out.push_back('{');
      bool first = true;
      for (const auto& [k, e] : v.items()) {
        if (!first) out.push_back(',');
        first = false;
        appendString(out, k);
        out.push_back(':');
        appendValue(out, e);
      }
      out.push_back('}');
      break;
    }
    default:
      out.append("null");
      break;
  }
}

std::string toChars(double d, std::chars_format fmt) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d, fmt);
  return std::string(buf, r.ptr);
}

// Decimal exponent of d's shortest scientific form, and that form.
int decimalExponent(const std::string& sci) {
  auto e = sci.find('e');
  return std::atoi(sci.c_str() + e + 1);
}

// The parser's nesting is recursive; a hostile answer must not exhaust the
// stack, so depth is checked before parsing (strings skipped).
bool nestingWithin(std::string_view s, int limit) {
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (inString) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
      continue;
    }
    if (c == '"')
      inString = true;
    else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

void integersToDoubles(Json& v) {
  switch (v.type()) {
    case Json::value_t::number_integer:
      v = static_cast<double>(v.get<int64_t>());
      break;
    case Json::value_t::number_unsigned:
      v = static_cast<double>(v.get<uint64_t>());
      break;
    case Json::value_t::array:
    case Json::value_t::object:
      for (auto& e : v) integersToDoubles(e);
      break;
    default:
      break;
  }
}

}  // namespace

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

std::string formatNumberJSON(double d) {
  double a = d < 0 ? -d : d;
  if (a == 0 || (a >= 1e-6 && a < 1e21)) {
    return toChars(d, std::chars_format::fixed);
  }
  std::string s = toChars(d, std::chars_format::scientific);
  // "1e-07" -> "1e-7": the exponent carries no leading zeros.
  auto e = s.find('e');
  size_t digits = e + 2;
  size_t z = digits;
  while (z + 1 < s.size() && s[z] == '0') ++z;
  s.erase(digits, z - digits);
  return s;
}

std::string formatNumberPlain(double d) {
  if (d == 0) return toChars(d, std::chars_format::fixed);
  std::string sci = toChars(d, std::chars_format::scientific);
  int exp = decimalExponent(sci);
  if (exp < -4 || exp >= 6) return sci;  // to_chars keeps two exponent digits
  return toChars(d, std::chars_format::fixed);
}

std::string plainText(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "<nil>";
    case Json::value_t::boolean:
      return v.get<bool>() ? "true" : "false";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return formatNumberPlain(v.get<double>());
    case Json::value_t::string:
      return v.get<std::string>();
    case Json::value_t::array: {
      std::string s = "[";
      bool first = true;
      for (const auto& e : v) {
        if (!first) s.push_back(' ');
        first = false;
        s += plainText(e);
      }
      return s + "]";
    }
    case Json::value_t::object: {
      std::string s = "map[";
      bool first = true;
      for (const auto& [k, e] : v.items()) {
        if (!first) s.push_back(' ');
        first = false;
        s += k + ":" + plainText(e);
      }
      return s + "]";
    }
    default:
      return "<nil>";
  }
}

std::string encodeJSON(const Json& v) {
  std::string out;
  appendValue(out, v);
  return out;
}

std::string encodeRecord(const JsonRecord& r) {
  std::string out = "{";
  bool first = true;
  for (const auto& [k, v] : r) {
    if (!first) out.push_back(',');
    first = false;
    appendString(out, k);
    out.push_back(':');
    appendValue(out, v);
  }
  out.push_back('}');
  return out;
}

void writeJSONLine(Output& out, const Json& v) {
  std::string line = encodeJSON(v);
  line.push_back('\n');
  out.write(line);
}

Result<Json> decodeJSON(std::string_view text, bool keepIntegers) {
  // Most answers are valid UTF-8 already; only the others pay for a copy.
  std::string clean;
  if (!validUTF8(text)) {
    clean = sanitizeUTF8(text);
    text = clean;
  }
  if (!nestingWithin(text, 10000)) return Error("JSON nested too deeply");
  Json v = Json::parse(text.begin(), text.end(), nullptr,
                       /*allow_exceptions=*/false);
  if (v.is_discarded()) return Error("invalid JSON");
  if (!keepIntegers) integersToDoubles(v);
  return v;
}

bool scanCanonicalObject(std::string_view text,
                         std::initializer_list<std::string_view> names,
                         std::optional<std::string_view>* values) {
  CanonicalScanner scan(text);
  return scan.object(1, names, values) && scan.atEnd();
}

std::string getString(const Json& obj, const char* key) {
  const Json* m = getMember(obj, key);
  return m && m->is_string() ? m->get<std::string>() : std::string();
}

const Json* getMember(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

}  // namespace kavlin
