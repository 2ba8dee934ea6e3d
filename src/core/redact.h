// The rule that a secret (the client's credential, a device code) is never
// shown: wherever text or values that may carry it are about to be printed,
// every occurrence is replaced by a marker. The service can hand a secret
// back in raw bytes, spelled with JSON escapes inside decoded strings (member
// names included), or split across the data lines of one event; each form
// has its own entry here so that no caller redacts by hand.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "core/json.h"

namespace kavlin {

// A secret and the marker shown in its place. An empty secret changes
// nothing.
struct Redaction {
  std::string_view secret;
  std::string_view marker;
};

// `s` with every occurrence of `secret` replaced by `marker`,
// non-overlapping, left to right.
std::string replaceAll(std::string_view s, std::string_view secret,
                       std::string_view marker);

// Every string in `v`, member names and values, with each secret replaced
// in the order given. Names that collide once redacted keep the later
// member, as a decoder does for repeated names.
void redactStrings(Json& v, std::initializer_list<Redaction> secrets);
void redactStrings(Json& v, std::string_view secret, std::string_view marker);

// One secret and its marker, owned, for a reader that redacts everything
// passing through it.
class Redactor {
 public:
  Redactor(std::string secret, std::string marker);

  // Raw bytes, in place; untouched (and not copied) when the secret is
  // absent.
  void bytes(std::string& s) const;
  // `s` itself when it holds no secret, otherwise the redacted text, kept in
  // `scratch` (a line, or the data lines of one event joined: the service
  // may split a secret between two lines).
  std::string_view text(std::string_view s, std::string& scratch) const {
    // Most lines of an event stream are shorter than a credential.
    if (s.size() < secret_.size() || secret_.empty()) return s;
    return replaced(s, scratch);
  }
  // The strings decoded from a text that was redacted as bytes already. An
  // ASCII secret can then only survive spelled with an escape, so the walk
  // is saved when `textHadEscape` is false.
  void decoded(Json& v, bool textHadEscape) const;
  // True when the secret is plain ASCII: a decoded string that is a copy of
  // its text's bytes (no escapes) then needs no walk of its own.
  bool asciiSecret() const { return ascii_; }

 private:
  // Where the secret first occurs in `s` from `from` on, or npos. Every line
  // of an event stream passes through here, so the search skips ahead by
  // the secret's length wherever a byte cannot end it.
  size_t find(std::string_view s, size_t from) const;
  std::string_view replaced(std::string_view s, std::string& scratch) const;

  std::string secret_;
  std::string marker_;
  bool ascii_;
  // For each byte at the end of a window that does not match: how far the
  // window can move without passing an occurrence.
  std::array<uint32_t, 256> skip_{};
};

}  // namespace kavlin
