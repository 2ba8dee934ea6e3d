// Windows path spelling: volumes (drives, shares, device and extended
// forms), lexical clean-up, joining and the directory part. Pure text rules,
// so that both builds test them; only the Windows layer uses them.
#pragma once

#include <string>
#include <string_view>

namespace kavlin {

// Length of the leading volume name: "C:", "\\server\share", "\\?\C:",
// "\\?\UNC\server\share", "\\.\device"; 0 when there is none.
size_t windowsVolumeLength(std::string_view path);

// The shortest equivalent spelling: "\" separators, no empty or "."
// elements, ".." resolved where it can be (never above a root). "C:" alone
// is "C:." (the drive's current directory), a share alone is its root, and a
// relative first element holding ':' gets ".\" so that it cannot read as a
// drive.
std::string cleanWindowsPath(std::string_view path);

// `b` below `a`, cleaned; "C:" and "x" join to "C:x", relative to the
// drive's current directory.
std::string joinWindowsPath(std::string_view a, std::string_view b);

// Everything but the last element, cleaned; a volume's own root stays.
std::string windowsDirName(std::string_view path);

}  // namespace kavlin
