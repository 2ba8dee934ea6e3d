#include "core/json_plain.h"

#include <charconv>
#include <cstdlib>
#include <vector>

#include "core/json_write.h"

namespace kavlin {
std::string formatNumberPlain(double d) {
  if (d == 0) return shortestChars(d, std::chars_format::fixed);
  std::string sci = shortestChars(d, std::chars_format::scientific);
  // The exponent is read from the formatted digits: 1234567 gives "1.234567e+06", so 6, and stays
  // in that form, while 123456 gives 5 and is written in full.
  int exp = std::atoi(sci.c_str() + sci.find('e') + 1);
  if (exp < -4 || exp >= 6) return sci;  // to_chars keeps two exponent digits
  return shortestChars(d, std::chars_format::fixed);
}

namespace {

// A scalar's text, or the opening of a container (true) whose parts the
// caller writes next.
bool plainHead(std::string& s, const Json& v) {
  switch (v.kind()) {
    case Json::Kind::kNull:
      s += "<nil>";
      return false;
    case Json::Kind::kBoolean:
      s += v.boolean() ? "true" : "false";
      return false;
    case Json::Kind::kInteger:
    case Json::Kind::kUnsigned:
    case Json::Kind::kFloat:
      s += formatNumberPlain(v.number());
      return false;
    case Json::Kind::kString:
      s.append(v.string());
      return false;
    case Json::Kind::kArray:
      s += "[";
      return true;
    case Json::Kind::kObject:
      s += "map[";
      return true;
  }
  return false;
}

}  // namespace

std::string plainText(const Json& root) {
  // The open containers and the index of each one's next part: nesting
  // costs heap, not stack.
  struct Open {
    const Json* v;
    size_t next;
  };
  std::string s;
  if (!plainHead(s, root)) return s;
  std::vector<Open> open{{&root, 0}};
  while (!open.empty()) {
    Open& top = open.back();
    if (top.next == top.v->size()) {
      s.push_back(']');
      open.pop_back();
      continue;
    }
    if (top.next > 0) s.push_back(' ');
    const Json* part;
    if (top.v->isObject()) {
      const JsonMember& m = top.v->members()[top.next];
      s.append(m.name.string());
      s.push_back(':');
      part = &m.value;
    } else {
      part = &top.v->elements()[top.next];
    }
    ++top.next;
    if (plainHead(s, *part)) open.push_back({part, 0});
  }
  return s;
}

}  // namespace kavlin
