# Turns a file into a C++ byte array so the program carries it as data.
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" hexlen)
math(EXPR size "${hexlen} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUT}" "// Generated from SKILL.md; do not edit.\n#include <cstddef>\n#include <string_view>\nnamespace kavlin {\nnamespace {\nconstexpr unsigned char kBytes[] = {${bytes}};\n}\nstd::string_view skillDocument() {\n  return {reinterpret_cast<const char*>(kBytes), ${size}};\n}\n}  // namespace kavlin\n")
