/*
 * Makes, checks and formats secret texts on top of OpenSSL. Random bytes and digests go through
 * one encoder, so both come out as lower-case hex, two characters per byte. makeCredential() joins
 * three fields with dots and splitCredential() takes them apart again, so the two must agree on
 * field lengths. A failing random source or digest ends the process instead of returning an error.
 */
#include "secrets.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace devserver {
namespace {

// Has exactly 32 symbols, all capitals or digits. makeUserCode() draws from it and
// normaliseUserCode() refuses whatever is outside it, so a change affects both.
constexpr std::string_view kUserCodeAlphabet =
    "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";

std::string toHex(const unsigned char* data, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    // High half first: the byte 0xa7 becomes "a7".
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 15];
  }
  return out;
}

void randomBytes(unsigned char* out, size_t n) {
  // Without randomness every credential would be guessable; there is no
  // sensible way to go on.
  if (RAND_bytes(out, static_cast<int>(n)) != 1) {
    std::fputs("kavlin-devserver: no random source\n", stderr);
    std::abort();
  }
}

}  // namespace

std::string randomHex(size_t bytes) {
  std::vector<unsigned char> buf(bytes);
  randomBytes(buf.data(), bytes);
  return toHex(buf.data(), bytes);
}

std::string sha256Hex(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr) !=
      1) {
    std::fputs("kavlin-devserver: SHA-256 unavailable\n", stderr);
    std::abort();
  }
  return toHex(md, len);
}

bool sameSecret(std::string_view a, std::string_view b) {
  // CRYPTO_memcmp needs equal lengths, and this early return gives away only that the lengths
  // differ.
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// True for empty text, so callers check the length themselves.
bool isHex(std::string_view s) {
  for (char c : s) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
              (c >= 'A' && c <= 'F');
    if (!ok) return false;
  }
  return true;
}

std::optional<CredentialParts> splitCredential(std::string_view token) {
  size_t a = token.find('.');
  if (a == std::string_view::npos) return std::nullopt;
  size_t b = token.find('.', a + 1);
  if (b == std::string_view::npos) return std::nullopt;
  if (token.find('.', b + 1) != std::string_view::npos) return std::nullopt;
  std::string_view tag = token.substr(0, a);
  std::string_view id = token.substr(a + 1, b - a - 1);
  std::string_view secret = token.substr(b + 1);
  // 32 and 64 hex digits are the 16 and 32 bytes that makeCredential() draws. Upper-case digits
  // pass too and are returned unchanged.
  if (tag != kSchemeTag || id.size() != 32 || secret.size() != 64 ||
      !isHex(id) || !isHex(secret)) {
    return std::nullopt;
  }
  return CredentialParts{std::string(id), std::string(secret)};
}

NewCredential makeCredential() {
  NewCredential c;
  c.parts.id = randomHex(16);
  c.parts.secret = randomHex(32);
  c.token = std::string(kSchemeTag) + "." + c.parts.id + "." + c.parts.secret;
  return c;
}

std::string makeUserCode() {
  unsigned char buf[8];
  randomBytes(buf, sizeof buf);
  std::string code;
  for (size_t i = 0; i < 8; ++i) {
    if (i == 4) code += '-';
    // 32 symbols divide 256 evenly, so every symbol is equally likely.
    code += kUserCodeAlphabet[buf[i] % kUserCodeAlphabet.size()];
  }
  return code;
}

std::string normaliseUserCode(std::string_view typed) {
  std::string letters;
  for (char c : typed) {
    if (c == ' ' || c == '-' || c == '\t') continue;
    // Must come before the lookup, since the alphabet has no small letters: "abcd 2345" ends as
    // "ABCD-2345".
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (kUserCodeAlphabet.find(c) == std::string_view::npos) return {};
    letters += c;
    if (letters.size() > 8) return {};
  }
  if (letters.size() != 8) return {};
  return letters.substr(0, 4) + "-" + letters.substr(4);
}

}  // namespace devserver
