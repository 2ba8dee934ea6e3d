// Random identifiers, one-way digests and comparisons for everything secret
// that the stand-in hands out: credentials, device codes, page tokens.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace devserver {

inline constexpr std::string_view kSchemeTag = KAVLIN_SCHEME_TAG;

// `bytes` random bytes from the system's strong source, as lower-case hex.
std::string randomHex(size_t bytes);
// SHA-256 of `data` as lower-case hex: secrets are kept only in this form.
std::string sha256Hex(std::string_view data);
// Equal-length comparison whose time does not depend on where the texts
// differ.
bool sameSecret(std::string_view a, std::string_view b);
bool isHex(std::string_view s);

// A client credential split into its public identifier (field 2) and its
// secret (field 3); nullopt unless the text has the credential format with
// this build's scheme tag.
struct CredentialParts {
  std::string id;
  std::string secret;
};
std::optional<CredentialParts> splitCredential(std::string_view token);
// A fresh credential: the text to hand out once and its parts.
struct NewCredential {
  std::string token;
  CredentialParts parts;
};
NewCredential makeCredential();

// A user code "XXXX-XXXX" from letters and digits that cannot be confused
// (no I, O, 0 or 1).
std::string makeUserCode();
// Upper-cases, drops spaces and hyphens and puts the hyphen back: what a
// person typed, in the form makeUserCode() gives. Empty when it cannot be one.
std::string normaliseUserCode(std::string_view typed);

}  // namespace devserver
