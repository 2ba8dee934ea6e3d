#include "core/json_write.h"

#include <charconv>
#include <string_view>

#include "core/json.h"

namespace kavlin {
namespace {

// Bytes the writer copies unchanged; runs of them are appended at once.
bool plainByte(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' &&
         c != '>' && c != '&';
}

// Where the writer's bytes go: a text, or a count that sizes the text first
// so that a large value is written into one allocation of its final size.
struct CountingSink {
  size_t n = 0;
  void append(std::string_view s) { n += s.size(); }
  void push_back(char) { ++n; }
};

template <class Sink>
void appendString(Sink& out, std::string_view s) {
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

template <class Sink>
void appendValue(Sink& out, const Json& v) {
  if (std::string_view line = v.canonicalLine(); !line.empty()) {
    out.append(line.substr(0, line.size() - 1));
    return;
  }
  switch (v.kind()) {
    case Json::Kind::kNull:
      out.append("null");
      break;
    case Json::Kind::kBoolean:
      out.append(v.boolean() ? "true" : "false");
      break;
    case Json::Kind::kInteger:
      out.append(std::to_string(v.integer()));
      break;
    case Json::Kind::kUnsigned:
      out.append(std::to_string(v.unsignedInteger()));
      break;
    case Json::Kind::kFloat:
      out.append(formatNumberJSON(v.number()));
      break;
    case Json::Kind::kString:
      appendString(out, v.string());
      break;
    case Json::Kind::kArray: {
      out.push_back('[');
      bool first = true;
      for (const Json& e : v.elements()) {
        if (!first) out.push_back(',');
        first = false;
        appendValue(out, e);
      }
      out.push_back(']');
      break;
    }
    case Json::Kind::kObject: {
      // Members are kept in ascending byte order of their names already.
      out.push_back('{');
      bool first = true;
      for (const JsonMember& m : v.members()) {
        if (!first) out.push_back(',');
        first = false;
        appendString(out, m.name.string());
        out.push_back(':');
        appendValue(out, m.value);
      }
      out.push_back('}');
      break;
    }
  }
}

}  // namespace

std::string shortestChars(double d, std::chars_format fmt) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d, fmt);
  return std::string(buf, r.ptr);
}

std::string formatNumberJSON(double d) {
  // Zero has one form: a negative zero written "-0" would read back as the
  // integer 0 and be written "0" the next time.
  if (d == 0) return "0";
  double a = d < 0 ? -d : d;
  if (a == 0 || (a >= 1e-6 && a < 1e21)) {
    return shortestChars(d, std::chars_format::fixed);
  }
  std::string s = shortestChars(d, std::chars_format::scientific);
  // "1e-07" -> "1e-7": the exponent carries no leading zeros.
  auto e = s.find('e');
  size_t digits = e + 2;
  size_t z = digits;
  while (z + 1 < s.size() && s[z] == '0') ++z;
  s.erase(digits, z - digits);
  return s;
}

namespace {

// The text of `v` followed by `extra` bytes of room.
std::string encodeWithRoom(const Json& v, size_t extra) {
  CountingSink size;
  appendValue(size, v);
  std::string out;
  out.reserve(size.n + extra);
  appendValue(out, v);
  return out;
}

}  // namespace

std::string encodeJSON(const Json& v) { return encodeWithRoom(v, 0); }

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
  // A decoded text in the writer's form is written as it came.
  if (std::string_view line = v.canonicalLine(); !line.empty()) {
    out.write(line);
    return;
  }
  std::string line = encodeWithRoom(v, 1);
  line.push_back('\n');
  out.write(line);
}

}  // namespace kavlin
