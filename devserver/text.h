// Small text helpers of the stand-in.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace devserver {

// Removes Unicode White_Space from both ends of UTF-8 text.
std::string_view trimSpace(std::string_view s);
// Escapes text for HTML element content and attribute values.
std::string htmlEscape(std::string_view s);
// Decodes %XX escapes of one URL path segment; false on a malformed escape.
bool decodePathSegment(std::string_view in, std::string* out);
// Splits the raw request path (before '?') at '/'; empty segments are kept.
std::vector<std::string> splitPath(std::string_view path);
std::string asciiLower(std::string_view s);
// True when `s` is printable and has none of the bytes that would break a
// URL path segment or a log line: control characters, '/', '?', '#', '\'.
bool safeIdentifier(std::string_view s, size_t maxBytes);
// True when `s` is 1 to maxBytes bytes without control characters.
bool printableText(std::string_view s, size_t maxBytes);

}  // namespace devserver
