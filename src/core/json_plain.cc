/*
 * Renders numbers and whole JSON values as unquoted plain text. plainText recurses through arrays
 * and objects and hands each number, whatever its kind, to formatNumberPlain.
 */
#include "core/json_plain.h"

#include <charconv>
#include <cstdlib>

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

std::string plainText(const Json& v) {
  switch (v.kind()) {
    case Json::Kind::kNull:
      return "<nil>";
    case Json::Kind::kBoolean:
      return v.boolean() ? "true" : "false";
    case Json::Kind::kInteger:
    case Json::Kind::kUnsigned:
    case Json::Kind::kFloat:
      // Integers take the same path as fractions, so 1000000 prints as "1e+06".
      return formatNumberPlain(v.number());
    case Json::Kind::kString:
      // Nothing is quoted or escaped, so ["a b"] and ["a","b"] both print as "[a b]".
      return std::string(v.string());
    case Json::Kind::kArray: {
      std::string s = "[";
      bool first = true;
      for (const Json& e : v.elements()) {
        if (!first) s.push_back(' ');
        first = false;
        s += plainText(e);
      }
      return s + "]";
    }
    case Json::Kind::kObject: {
      std::string s = "map[";
      bool first = true;
      for (const JsonMember& m : v.members()) {
        if (!first) s.push_back(' ');
        first = false;
        s.append(m.name.string());
        s.push_back(':');
        s += plainText(m.value);
      }
      return s + "]";
    }
  }
  return "<nil>";
}

}  // namespace kavlin
