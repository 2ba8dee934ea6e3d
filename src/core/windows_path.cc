#include "core/windows_path.h"

#include <algorithm>
#include <vector>

#include "core/path_elements.h"
#include "core/text.h"

namespace kavlin {
namespace {

bool isSep(char c) { return c == '\\' || c == '/'; }

bool isDriveLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Skips one path element starting at `i`; returns the index of the
// separator after it (or the end).
size_t skipElement(std::string_view p, size_t i) {
  while (i < p.size() && !isSep(p[i])) ++i;
  return i;
}

std::string withBackslashes(std::string_view s) {
  std::string out(s);
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

}  // namespace

size_t windowsVolumeLength(std::string_view p) {
  if (p.size() >= 2 && p[1] == ':' && isDriveLetter(p[0])) return 2;
  if (p.size() < 3 || !isSep(p[0]) || !isSep(p[1]) || isSep(p[2])) return 0;
  if (p.size() >= 4 && (p[2] == '?' || p[2] == '.') && isSep(p[3])) {
    size_t i = skipElement(p, 4);
    if (equalFoldASCII(p.substr(4, i - 4), "UNC") && i < p.size()) {
      i = skipElement(p, i + 1);                    // server
      if (i < p.size()) i = skipElement(p, i + 1);  // share
    }
    return i;
  }
  size_t i = skipElement(p, 2);                 // server
  if (i < p.size()) i = skipElement(p, i + 1);  // share
  return i;
}

std::string cleanWindowsPath(std::string_view path) {
  const size_t vl = windowsVolumeLength(path);
  const std::string vol = withBackslashes(path.substr(0, vl));
  const std::string_view rest = path.substr(vl);
  if (rest.empty()) {
    // "C:" means the drive's current directory; a share is its own root.
    if (vl == 2 && path[1] == ':') return vol + ".";
    return vol.empty() ? "." : vol;
  }
  const bool rooted = isSep(rest[0]);
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < rest.size()) {
    size_t j = skipElement(rest, i);
    appendCleanElement(parts, std::string(rest.substr(i, j - i)), rooted);
    i = j + 1;
  }
  std::string out = vol;
  // A relative first element such as "a:b" would read as a drive.
  if (vl == 0 && !rooted && !parts.empty() &&
      parts[0].find(':') != std::string::npos) {
    out.append(".\\");
  }
  if (rooted) out.push_back('\\');
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out.push_back('\\');
    out.append(parts[k]);
  }
  if (!rooted && parts.empty()) out.push_back('.');
  return out;
}

std::string joinWindowsPath(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return cleanWindowsPath(b);
  if (b.empty()) return cleanWindowsPath(a);
  std::string joined(a);
  // "C:" + "x" is "C:x", relative to the drive's current directory.
  if (!(a.size() == 2 && windowsVolumeLength(a) == 2)) joined.push_back('\\');
  joined.append(b);
  return cleanWindowsPath(joined);
}

std::string windowsDirName(std::string_view path) {
  const size_t vl = windowsVolumeLength(path);
  size_t i = path.size();
  while (i > vl && !isSep(path[i - 1])) --i;
  const std::string dir = cleanWindowsPath(path.substr(vl, i - vl));
  std::string vol = withBackslashes(path.substr(0, vl));
  if (dir == "." && vl > 2) return vol;
  return vol + dir;
}

}  // namespace kavlin
