/*
 * Checks and repairs UTF-8, and replaces a given substring throughout a text or a JSON value. Both
 * UTF-8 functions advance by the length validSequence reports, where 0 marks a malformed byte. For
 * a JSON value, redactStrings first rules out values without the secret; only then does redactHeld
 * walk the tree and rewrite it with replaceAll.
 */
#include "core/json.h"

namespace kavlin {

// Returns the length of the well-formed sequence at `i`, or 0. `i` must be below s.size(), as the
// first byte is read unchecked.
size_t validSequence(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c = b(0);
  if (c < 0x80) return 1;
  size_t left = s.size() - i;
  auto cont = [&](size_t k) { return k < left && (b(k) & 0xC0) == 0x80; };
  // C0 and C1 are refused as lead bytes: they could only encode values below 0x80, which fit one
  // byte.
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    // E0 80..9F would be an overlong form of a value below 0x800; ED A0..BF, refused next, would
    // encode a surrogate.
    if (c == 0xE0 && b(1) < 0xA0) return 0;
    if (c == 0xED && b(1) > 0x9F) return 0;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && b(1) < 0x90) return 0;
    // F4 90 would start at 0x110000, past the last code point.
    if (c == 0xF4 && b(1) > 0x8F) return 0;
    return 4;
  }
  return 0;
}

std::string sanitizeUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    size_t n = validSequence(s, i);
    if (n == 0) {
      out.append("\xEF\xBF\xBD");
      // Only one byte is skipped, so a text ending in a cut-off E2 82 gets two replacement
      // characters.
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

bool validUTF8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    size_t n = validSequence(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string replaceAll(std::string_view s, std::string_view secret,
                       std::string_view marker) {
  // An empty secret would match at `pos` without moving it, and the loop would never end.
  if (secret.empty()) return std::string(s);
  std::string out;
  size_t pos = 0;
  while (true) {
    size_t hit = s.find(secret, pos);
    if (hit == std::string_view::npos) break;
    out.append(s.substr(pos, hit - pos));
    out.append(marker);
    // The search resumes after the match and never looks inside the marker, so a marker containing
    // the secret cannot loop.
    pos = hit + secret.size();
  }
  out.append(s.substr(pos));
  return out;
}

namespace {

bool holdsSecret(const Json& v, std::string_view secret) {
  switch (v.kind()) {
    case Json::Kind::kString:
      return v.string().find(secret) != std::string_view::npos;
    case Json::Kind::kArray:
      for (const Json& e : v.elements()) {
        if (holdsSecret(e, secret)) return true;
      }
      return false;
    case Json::Kind::kObject:
      for (const JsonMember& m : v.members()) {
        if (m.name.string().find(secret) != std::string_view::npos ||
            holdsSecret(m.value, secret)) {
          return true;
        }
      }
      return false;
    default:
      return false;
  }
}

void redactHeld(Json& v, std::string_view secret, std::string_view marker) {
  if (v.isString()) {
    if (v.string().find(secret) != std::string_view::npos) {
      v = Json(replaceAll(v.string(), secret, marker));
    }
  } else if (v.isArray()) {
    for (Json& e : v.elements()) redactHeld(e, secret, marker);
  } else if (v.isObject()) {
    // Members are stored under their names, so redacted names need a new object.
    Json rebuilt = Json::object();
    for (JsonMember& m : v.members()) {
      redactHeld(m.value, secret, marker);
      // Names that collide after redaction keep the later member, as a
      // decoder would for duplicate keys.
      rebuilt[replaceAll(m.name.string(), secret, marker)] = std::move(m.value);
    }
    v = std::move(rebuilt);
  }
}

}  // namespace

void redactStrings(Json& v, std::string_view secret, std::string_view marker) {
  // A value without the secret is left untouched (a decoded text in the
  // writer's form is then still written as it came).
  if (secret.empty()) return;
  // Such a text has no escape: every string in it is a piece of the text.
  std::string_view line = v.canonicalLine();
  if (!line.empty() && line.find(secret) == std::string_view::npos) return;
  if (!holdsSecret(v, secret)) return;
  redactHeld(v.edit(), secret, marker);
}

}  // namespace kavlin
