/*
 * Replaces secrets by markers in plain text and in JSON trees. For JSON, redactStrings first looks
 * for a secret and edits the tree only when one is found. Redactor serves one fixed secret and
 * prepares a skip table once, which its const methods then share. Empty secrets are ignored
 * throughout.
 */
#include "core/redact.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace kavlin {
namespace {

std::string redacted(std::string_view s,
                     std::initializer_list<Redaction> secrets) {
  std::string out(s);
  // Secrets are applied in list order, each to the result of the one before, so a later secret is
  // also looked for in markers already put in.
  for (const Redaction& r : secrets) {
    if (!r.secret.empty() && out.find(r.secret) != std::string::npos) {
      out = replaceAll(out, r.secret, r.marker);
    }
  }
  return out;
}

}  // namespace

std::string replaceAll(std::string_view s, std::string_view secret,
                       std::string_view marker) {
  // An empty secret would be found at every position without moving `pos`, and the loop would not
  // end.
  if (secret.empty()) return std::string(s);
  std::string out;
  size_t pos = 0;
  while (true) {
    size_t hit = s.find(secret, pos);
    if (hit == std::string_view::npos) break;
    out.append(s.substr(pos, hit - pos));
    out.append(marker);
    // The search goes on in the source behind the hit and never looks at the marker, so a marker
    // that contains the secret does no harm. Hits do not overlap: "aaa" with secret "aa" gives the
    // marker and then "a".
    pos = hit + secret.size();
  }
  out.append(s.substr(pos));
  return out;
}

namespace {

bool holdsAny(std::string_view s, std::initializer_list<Redaction> secrets) {
  for (const Redaction& r : secrets) {
    if (!r.secret.empty() && s.find(r.secret) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

// The walks below keep a list of containers still to visit instead of
// recursing, so nesting costs heap, not stack.
bool holdsAny(const Json& root, std::initializer_list<Redaction> secrets) {
  std::vector<const Json*> waiting{&root};
  while (!waiting.empty()) {
    const Json& v = *waiting.back();
    waiting.pop_back();
    switch (v.kind()) {
      case Json::Kind::kString:
        if (holdsAny(v.string(), secrets)) return true;
        break;
      case Json::Kind::kArray:
        for (const Json& e : v.elements()) waiting.push_back(&e);
        break;
      case Json::Kind::kObject:
        for (const JsonMember& m : v.members()) {
          if (holdsAny(m.name.string(), secrets)) return true;
          waiting.push_back(&m.value);
        }
        break;
      default:
        break;
    }
  }
  return false;
}

void redactHeld(Json& root, std::initializer_list<Redaction> secrets) {
  std::vector<Json*> waiting{&root};
  while (!waiting.empty()) {
    Json& v = *waiting.back();
    waiting.pop_back();
    if (v.isString()) {
      if (holdsAny(v.string(), secrets))
        v = Json(redacted(v.string(), secrets));
    } else if (v.isArray()) {
      for (Json& e : v.elements()) waiting.push_back(&e);
    } else if (v.isObject()) {
      // Members are renamed first and their values redacted in place
      // after: a value does not depend on its member's name.
      Json rebuilt = Json::object();
      for (JsonMember& m : v.members()) {
        rebuilt[redacted(m.name.string(), secrets)] = std::move(m.value);
      }
      // The rebuilt object is put in place before its values are queued; pointers taken from the
      // old members would dangle after this assignment.
      v = std::move(rebuilt);
      for (JsonMember& m : v.members()) waiting.push_back(&m.value);
    }
  }
}

}  // namespace

void redactStrings(Json& v, std::initializer_list<Redaction> secrets) {
  // A value without any secret is left untouched: a decoded text in the
  // writer's form is then still written as it came. Such a text has no
  // escape, so every string in it is a piece of the text.
  std::string_view line = v.canonicalLine();
  if (!line.empty() && !holdsAny(line, secrets)) return;
  // A hit in the line is not yet proof, since it may span quotes or punctuation between strings,
  // so the strings themselves decide.
  if (!holdsAny(v, secrets)) return;
  redactHeld(v.edit(), secrets);
}

void redactStrings(Json& v, std::string_view secret, std::string_view marker) {
  if (secret.empty()) return;
  redactStrings(v, {Redaction{secret, marker}});
}

// Builds the skip table: for each byte, how far the search window may move when that byte is under
// its end. "abca" gives a 3, b 2, c 1 and any other byte 4. The last character is left out of the
// loop, since it would give a step of 0. ascii_ reads the member secret_, which must therefore be
// declared before it.
Redactor::Redactor(std::string secret, std::string marker)
    : secret_(std::move(secret)),
      marker_(std::move(marker)),
      ascii_(std::all_of(secret_.begin(), secret_.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x80;
      })) {
  const size_t m = secret_.size();
  skip_.fill(static_cast<uint32_t>(m));
  for (size_t i = 0; i + 1 < m; ++i) {
    skip_[static_cast<unsigned char>(secret_[i])] =
        static_cast<uint32_t>(m - 1 - i);
  }
}

size_t Redactor::find(std::string_view s, size_t from) const {
  const size_t m = secret_.size();
  if (m == 0) return std::string_view::npos;
  const char last = secret_[m - 1];
  // The size test comes first because s.size() - m is unsigned and would wrap for a text shorter
  // than the secret.
  for (size_t i = from; s.size() >= m && i <= s.size() - m;) {
    const char c = s[i + m - 1];
    if (c == last && std::memcmp(s.data() + i, secret_.data(), m - 1) == 0) {
      return i;
    }
    // Looking for "abca" in "xxbabca", the first window ends in "a" but differs, moves 3, and the
    // second one matches at 3.
    i += skip_[static_cast<unsigned char>(c)];
  }
  return std::string_view::npos;
}

void Redactor::bytes(std::string& s) const {
  std::string scratch;
  // A result that still starts at the string's own data means no change, and the string is left
  // alone.
  if (text(s, scratch).data() != s.data()) s = std::move(scratch);
}

// The result points into `s` or `scratch`, so it lives only as long as they do. `scratch` is
// written only after a hit, and last, so `s` may itself be a view of it.
std::string_view Redactor::replaced(std::string_view s,
                                    std::string& scratch) const {
  size_t hit = find(s, 0);
  if (hit == std::string_view::npos) return s;
  std::string out;
  size_t pos = 0;
  do {
    out.append(s.substr(pos, hit - pos));
    out.append(marker_);
    pos = hit + secret_.size();
    hit = find(s, pos);
  } while (hit != std::string_view::npos);
  out.append(s.substr(pos));
  scratch = std::move(out);
  return scratch;
}

void Redactor::decoded(Json& v, bool textHadEscape) const {
  // Without escapes an ASCII secret stands in the raw text byte for byte, so the skip relies on
  // that text having been redacted before it was decoded.
  if (ascii_ && !textHadEscape) return;
  redactStrings(v, secret_, marker_);
}

}  // namespace kavlin
