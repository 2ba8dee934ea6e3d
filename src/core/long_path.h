// The extended-length ("\\?\") spelling of Windows paths, which lifts the
// 260-character limit of the ordinary spelling. Pure text rules, so that
// both builds test them; only the Windows layer uses them.
#pragma once

#include <string>
#include <string_view>

namespace kavlin {

// `path` in the extended-length form when it is absolute: "C:\a" becomes
// "\\?\C:\a" and "\\server\share\a" becomes "\\?\UNC\server\share\a".
// The system does no clean-up of such a path, so this does what it would
// have done: "/" becomes "\", empty and "." elements go, ".." removes the
// element before it (never the drive or the share). Any other path comes
// back unchanged: relative and drive-relative ones, those already in a
// device or extended form, and those with an element ending in a dot or a
// space, which the ordinary spelling trims and the extended one keeps.
std::string extendedLengthPath(std::string_view path);

}  // namespace kavlin
