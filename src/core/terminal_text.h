// Text from the web service shown on a terminal. A service, or anyone who can
// put words into an agent's progress, must not be able to drive the user's
// terminal (move the cursor, set the window title, clear the screen), so
// control characters are shown rather than obeyed. Pipes and files get the
// bytes exactly as received: calling programs depend on them.
#pragma once

#include <string>
#include <string_view>

#include "core/io.h"

namespace kavlin {

// `text` with every control character but line feed and tab written out:
// C0 characters and DEL as "\x1b" (two lower-case hex digits), C1
// characters (U+0080 to U+009F) as "\u009b", and a byte that is not part of
// valid UTF-8 as "\xff", since a terminal reading bytes may take 0x9B for a
// control sequence. Everything else, backslashes included, is unchanged, so
// the form is for reading, not for decoding back.
std::string escapeForTerminal(std::string_view text);

// Writes service text to `out`: escaped when `out` is a terminal, byte for
// byte otherwise.
void writeServiceText(Output& out, std::string_view text);

}  // namespace kavlin
