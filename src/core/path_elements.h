// Lexical path clean-up that is the same on every system; each system's
// path rules split paths by their own separators and volumes.
#pragma once

#include <string>
#include <vector>

namespace kavlin {

// Adds one path element to the cleaned elements so far: "" and "." vanish,
// ".." removes the previous element (or stays, at the start of a relative
// path; a rooted path cannot climb above its root).
void appendCleanElement(std::vector<std::string>& parts, std::string part,
                        bool rooted);

}  // namespace kavlin
