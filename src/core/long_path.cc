/*
 * Rewrites an absolute Windows path as text, without asking the system. extendedLengthPath sorts
 * the path by its first characters into drive, device or share form, cleanElements resolves what
 * follows the root, and joined puts it behind the new prefix. The collected elements are views
 * into the caller's path, so nothing is copied until the join.
 */
#include "core/long_path.h"

#include <vector>

namespace kavlin {
namespace {

bool isSep(char c) { return c == '\\' || c == '/'; }

bool isDriveLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Splits `rest` into elements and resolves "." and ".."; false when an
// element ends in a dot or a space.
bool cleanElements(std::string_view rest, std::vector<std::string_view>& out) {
  size_t i = 0;
  // The bound includes rest.size(), so a trailing separator gives one last empty element, which is
  // skipped: "a\" yields just "a".
  while (i <= rest.size()) {
    size_t j = i;
    while (j < rest.size() && !isSep(rest[j])) ++j;
    std::string_view e = rest.substr(i, j - i);
    i = j + 1;
    if (e.empty() || e == ".") continue;
    if (e == "..") {
      if (!out.empty()) out.pop_back();
      continue;
    }
    // Tested after "." and "..", which also end in a dot. The caller drops whatever `out` holds by
    // then.
    if (e.back() == '.' || e.back() == ' ') return false;
    out.push_back(e);
  }
  return true;
}

std::string joined(std::string prefix,
                   const std::vector<std::string_view>& parts) {
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) prefix.push_back('\\');
    prefix.append(parts[k]);
  }
  return prefix;
}

}  // namespace

std::string extendedLengthPath(std::string_view path) {
  std::string unchanged(path);
  std::vector<std::string_view> parts;
  if (path.size() >= 3 && isDriveLetter(path[0]) && path[1] == ':' &&
      isSep(path[2])) {
    if (!cleanElements(path.substr(3), parts)) return unchanged;
    // The backslash after the drive belongs to the root and stays even with no elements: "C:\a\.."
    // becomes "\\?\C:\".
    return joined("\\\\?\\" + std::string(path.substr(0, 2)) + "\\", parts);
  }
  if (path.size() < 3 || !isSep(path[0]) || !isSep(path[1]) || isSep(path[2])) {
    return unchanged;
  }
  // "\\?\..." and "\\.\..." are spelled for the system already.
  if ((path[2] == '?' || path[2] == '.') &&
      (path.size() == 3 || isSep(path[3]))) {
    return unchanged;
  }
  // A share: "\\server\share", both named.
  size_t server = 2;
  while (server < path.size() && !isSep(path[server])) ++server;
  size_t share = server + 1;
  while (share < path.size() && !isSep(path[share])) ++share;
  // Catches a missing or empty share name. For "\\server" `share` is one past the end, and the
  // substr below would throw.
  if (server + 1 >= share) return unchanged;
  if (!cleanElements(path.substr(share), parts)) return unchanged;
  std::string root = "\\\\?\\UNC\\" + std::string(path.substr(2, server - 2)) +
                     "\\" +
                     std::string(path.substr(server + 1, share - server - 1));
  if (!parts.empty()) root.push_back('\\');
  return joined(std::move(root), parts);
}

}  // namespace kavlin
