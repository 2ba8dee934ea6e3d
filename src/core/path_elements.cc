/*
 * Cleans a path one element at a time; the list is the only state, so elements must arrive in path
 * order.
 */
#include "core/path_elements.h"

namespace kavlin {

void appendCleanElement(std::vector<std::string>& parts, std::string part,
                        bool rooted) {
  if (part.empty() || part == ".") return;
  if (part == "..") {
    // A kept ".." is never removed by the next one, so a relative "../.." stays two elements.
    if (!parts.empty() && parts.back() != "..") {
      parts.pop_back();
    } else if (!rooted) {
      parts.push_back(std::move(part));
    }
    return;
  }
  parts.push_back(std::move(part));
}

}  // namespace kavlin
