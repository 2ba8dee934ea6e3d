// A JSON text as a reader that refuses lone surrogate escapes must see it
// to read what the program reads: each surrogate escape without its partner
// inside a string becomes \ufffd, as the program decodes it. Shared by the
// reader's tests and the JSON fuzz target, which both compare the program
// with such a library.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/text.h"

namespace kavlin::testing_terms {

// 1 for a high surrogate escape at s[i], 2 for a low one, 0 otherwise.
inline int surrogateAt(std::string_view s, size_t i) {
  if (s.substr(i, 2) != "\\u" || s.size() < i + 6) return 0;
  unsigned v = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
    const int d = hexValue(s[k]);
    if (d < 0) return 0;
    v = v * 16 + static_cast<unsigned>(d);
  }
  if (v >= 0xD800 && v <= 0xDBFF) return 1;
  if (v >= 0xDC00 && v <= 0xDFFF) return 2;
  return 0;
}

inline std::string pairedSurrogatesOnly(std::string_view s) {
  std::string out;
  bool inString = false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (inString && s[i] == '\\') {
      if (const int half = surrogateAt(s, i)) {
        if (half == 1 && surrogateAt(s, i + 6) == 2) {
          out.append(s.substr(i, 12));
          i += 11;
        } else {
          out.append("\\ufffd");
          i += 5;
        }
        continue;
      }
      out.append(s.substr(i, 2));
      ++i;
      continue;
    }
    if (s[i] == '"') inString = !inString;
    out.push_back(s[i]);
  }
  return out;
}

}  // namespace kavlin::testing_terms
