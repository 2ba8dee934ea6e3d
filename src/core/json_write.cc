#include "core/json_write.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

#include "core/json.h"
#include "core/json_bytes.h"
#include "core/text.h"

namespace kavlin {

void JsonSink::flush() {
  if (!out_ || buf_.empty()) return;
  out_->write(buf_);
  buf_.clear();
}

void JsonSink::spill(std::string_view s) {
  flush();
  // A large part (a long plain run of a string) goes out as it is.
  if (s.size() >= kPiece) {
    out_->write(s);
  } else {
    buf_.append(s);
  }
}

void writeStringPart(JsonSink& out, std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    size_t run = i;
    while (run < s.size() &&
           jsonPlainByte(static_cast<unsigned char>(s[run]))) {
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
      default:  // the other control bytes
        out.append("\\u00");
        out.push_back(kHexLower[c >> 4]);
        out.push_back(kHexLower[c & 0xF]);
    }
    ++i;
  }
}

namespace {

void writeString(JsonSink& out, std::string_view s) {
  out.push_back('"');
  writeStringPart(out, s);
  out.push_back('"');
}

// A scalar, or the opening bracket of a container; true for a container
// with something in it, whose parts the caller writes next.
bool writeHead(JsonSink& out, const Json& v) {
  if (std::string_view line = v.canonicalLine(); !line.empty()) {
    out.append(line.substr(0, line.size() - 1));
    return false;
  }
  switch (v.kind()) {
    case Json::Kind::kNull:
      out.append("null");
      return false;
    case Json::Kind::kBoolean:
      out.append(v.boolean() ? "true" : "false");
      return false;
    case Json::Kind::kInteger:
      out.append(std::to_string(v.integer()));
      return false;
    case Json::Kind::kUnsigned:
      out.append(std::to_string(v.unsignedInteger()));
      return false;
    case Json::Kind::kFloat:
      out.append(formatNumberJSON(v.number()));
      return false;
    case Json::Kind::kString:
      writeString(out, v.string());
      return false;
    case Json::Kind::kArray:
      if (v.size() == 0) {
        out.append("[]");
        return false;
      }
      out.push_back('[');
      return true;
    case Json::Kind::kObject:
      if (v.size() == 0) {
        out.append("{}");
        return false;
      }
      out.push_back('{');
      return true;
  }
  return false;
}

}  // namespace

void writeJSON(JsonSink& out, const Json& root) {
  // The open containers, each with the index of its next part. Members are
  // kept in ascending byte order of their names already.
  struct Open {
    const Json* v;
    size_t next;
  };
  if (!writeHead(out, root)) return;
  std::vector<Open> open{{&root, 0}};
  while (!open.empty()) {
    Open& top = open.back();
    const bool object = top.v->isObject();
    if (top.next == top.v->size()) {
      out.push_back(object ? '}' : ']');
      open.pop_back();
      continue;
    }
    if (top.next > 0) out.push_back(',');
    const Json* part;
    if (object) {
      const JsonMember& m = top.v->members()[top.next];
      writeString(out, m.name.string());
      out.push_back(':');
      part = &m.value;
    } else {
      part = &top.v->elements()[top.next];
    }
    ++top.next;
    if (writeHead(out, *part)) open.push_back({part, 0});
  }
}

std::string shortestChars(double d, std::chars_format fmt) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d, fmt);
  return std::string(buf, r.ptr);
}

std::string formatNumberJSON(double d) {
  // A negative zero keeps its sign: the reader reads "-0" back as -0.
  if (d == 0) return std::signbit(d) ? "-0" : "0";
  // The shortest digits in exponent form, "-d.ddde+XX", are the digits of
  // both forms: fixed notation from to_chars would spell out the exact
  // binary value of a large integer instead (2^60 as all of its digits).
  char buf[32];
  char* end =
      std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific)
          .ptr;
  const bool negative = buf[0] == '-';
  const char* e = std::find(buf, end, 'e');
  char digits[20];
  size_t n = 0;
  for (const char* p = buf + (negative ? 1 : 0); p < e; ++p) {
    if (*p != '.') digits[n++] = *p;
  }
  int exp = 0;
  std::from_chars(e + (e[1] == '+' ? 2 : 1), end, exp);
  std::string s;
  if (negative) s.push_back('-');
  const double a = std::fabs(d);
  if (a < 1e-6 || a >= 1e21) {
    s.push_back(digits[0]);
    if (n > 1) {
      s.push_back('.');
      s.append(digits + 1, n - 1);
    }
    s.push_back('e');
    s.push_back(exp < 0 ? '-' : '+');
    s.append(std::to_string(exp < 0 ? -exp : exp));
    return s;
  }
  // Plain decimal: the digits, padded with zeros to the decimal point.
  const int point = exp + 1;  // digits before the point
  if (point <= 0) {
    s.append("0.");
    s.append(static_cast<size_t>(-point), '0');
    s.append(digits, n);
  } else if (static_cast<size_t>(point) >= n) {
    s.append(digits, n);
    s.append(static_cast<size_t>(point) - n, '0');
  } else {
    s.append(digits, static_cast<size_t>(point));
    s.push_back('.');
    s.append(digits + point, n - static_cast<size_t>(point));
  }
  return s;
}

std::string encodeJSON(const Json& v) {
  JsonSink sink;
  writeJSON(sink, v);
  return sink.take();
}

std::string encodeRecord(const JsonRecord& r) {
  JsonSink out;
  out.push_back('{');
  bool first = true;
  for (const auto& [k, v] : r) {
    if (!first) out.push_back(',');
    first = false;
    writeString(out, k);
    out.push_back(':');
    writeJSON(out, v);
  }
  out.push_back('}');
  return out.take();
}

void writeJSONLine(Output& out, const Json& v) {
  // A decoded text in the writer's form is written as it came.
  if (std::string_view line = v.canonicalLine(); !line.empty()) {
    out.write(line);
    return;
  }
  JsonSink sink(out);
  writeJSON(sink, v);
  sink.push_back('\n');
}

}  // namespace kavlin
