#include "core/redact.h"

#include <gtest/gtest.h>

#include <random>

namespace kavlin {
namespace {

TEST(Redaction, RawAndDecodedStrings) {
  EXPECT_EQ(replaceAll("xSECRETySECRET", "SECRET", "[credential]"),
            "x[credential]y[credential]");
  EXPECT_EQ(replaceAll("abc", "", "[c]"), "abc");
  Json v = decodeJSON(R"({"k":"aSb","SS":["S",{"S":1}]})").value();
  redactStrings(v, "S", "#");
  EXPECT_EQ(encodeJSON(v), R"({"##":["#",{"#":1}],"k":"a#b"})");
}

// Two secrets in one pass: each string has both replaced in turn, and names
// that become equal keep the member whose original name sorts later.
TEST(Redaction, SeveralSecretsInNamesAndValues) {
  Json v = decodeJSON(R"({"C":1,"[c]":2,"x":["CD","DC","D"],"D":{"CC":"C"}})")
               .value();
  redactStrings(v, {{"C", "[c]"}, {"D", "[d]"}});
  EXPECT_EQ(
      encodeJSON(v),
      R"({"[c]":2,"[d]":{"[c][c]":"[c]"},"x":["[c][d]","[d][c]","[d]"]})");
  // Each secret is replaced in what the earlier ones left.
  Json s = "CD";
  redactStrings(s, {{"C", "D"}, {"D", "#"}});
  EXPECT_EQ(s, "##");
}

TEST(Redaction, RedactorKeepsCleanTextAndWalksOnlyWhereASecretCanHide) {
  const Redactor ascii("tok", "[credential]");
  std::string scratch;
  std::string_view clean = "no secret here";
  EXPECT_EQ(ascii.text(clean, scratch).data(), clean.data());
  EXPECT_EQ(ascii.text("a tok b", scratch), "a [credential] b");

  std::string raw = R"({"a":"tok","b":"t\u006fk"})";
  ascii.bytes(raw);
  EXPECT_EQ(raw, R"({"a":"[credential]","b":"t\u006fk"})");
  // The escape spells the secret only once decoded.
  Json v = decodeJSON(raw).value();
  ascii.decoded(v, /*textHadEscape=*/true);
  EXPECT_EQ(v["b"], "[credential]");

  // A text without escapes is its own decoding for an ASCII secret, so the
  // walk is skipped; a secret with other bytes is always walked.
  Json unwalked = Json{{"k", "tok"}};
  ascii.decoded(unwalked, false);
  EXPECT_EQ(unwalked["k"], "tok");
  const Redactor wide("t\xC3\xB6k", "#");
  EXPECT_FALSE(wide.asciiSecret());
  Json walked = Json{{"k", "t\xC3\xB6k"}};
  wide.decoded(walked, false);
  EXPECT_EQ(walked["k"], "#");
}

// The skipping search must find what a plain search finds: secrets with
// repeated bytes, overlapping occurrences, at either end, and texts shorter
// than the secret, over random texts on a small alphabet.
TEST(Redaction, RedactorSearchAgreesWithThePlainReplacement) {
  std::mt19937 rng(7);
  for (std::string secret : {"a", "ab", "aab", "aba", "abab", "bbba"}) {
    const Redactor r(secret, "<>");
    for (int round = 0; round < 2000; ++round) {
      std::string s(rng() % 14, 'a');
      for (char& c : s) c = "abc"[rng() % 3];
      std::string scratch;
      ASSERT_EQ(r.text(s, scratch), replaceAll(s, secret, "<>"))
          << secret << " in " << s;
      std::string raw = s;
      r.bytes(raw);
      ASSERT_EQ(raw, replaceAll(s, secret, "<>"));
    }
  }
}

}  // namespace
}  // namespace kavlin
