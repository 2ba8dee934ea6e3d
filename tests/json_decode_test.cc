// The copy-free decoder must agree with decodeJSON on every text: same
// acceptance, same values, same number types.
#include <gtest/gtest.h>

#include <random>

#include "core/json.h"

namespace kavlin {
namespace {

// The outcome as text: the value's dump (types visible: 1 vs 1.0), or a
// marker for a refusal.
std::string outcome(const Result<Json>& r) {
  // Every refusal gives the same marker, so error texts may differ between the decoders. A JSON
  // string "<error>" can't be mistaken for it, as its dump keeps the quotes.
  return r ? r->dump() : std::string("<error>");
}

// Checks both settings of keepIntegers, since number types depend on the decoder's handling of it.
// EXPECT lets the second setting run after the first has failed.
void expectSame(const std::string& text) {
  for (bool keep : {false, true}) {
    std::string general = outcome(decodeJSON(text, keep));
    std::string owned = outcome(decodeJSONOwned(text, keep));
    EXPECT_EQ(owned, general) << "text: " << text << " keepIntegers " << keep;
  }
}

TEST(DecodeJSONOwned, AgreesWithTheGeneralDecoderOnATable) {
  const std::vector<std::string> texts = {
      "{}",
      "[]",
      "null",
      " null ",
      "true",
      "false",
      "0",
      "-0",
      "1",
      "-1",
      "1.0",
      "1e2",
      "1E+2",
      "1e-400",
      "1e400",
      "-1e400",
      "0.5",
      "01",
      "-",
      "1.",
      ".5",
      "+1",
      "--1",
      "1e",
      "1e+",
      "18446744073709551615",
      "18446744073709551616",
      "-9223372036854775808",
      "-9223372036854775809",
      "123456789012345678901234567890",
      R"("a\"b\\c\/d\b\f\n\r\t")",
      R"("\u0041\u00e9\u20ac\ud83d\ude00")",
      R"("\ud83d")",
      R"("\ude00")",
      R"("\ud83dx")",
      R"("\ud83d\u0041")",
      R"("\u00")",
      R"("\x")",
      "\"a\x01b\"",
      "\"a\x7f\"",
      "\"unterminated",
      "\"\xff\xfe\"",
      "\"caf\xc3\xa9\"",
      "\xEF\xBB\xBF{}",
      "{\"a\":1}\xEF\xBB\xBF",
      R"({"a":1,"a":2})",
      R"({"a":{"b":[1,2]},"a":3})",
      R"({"b":1,"a":[{},[]]})",
      R"({"a" : [ 1 , 2 ] , "b" : null })",
      "{\"a\":1,}",
      "[1,]",
      "[,1]",
      "{\"a\"}",
      "{\"a\":}",
      "{a:1}",
      "{'a':1}",
      "[1 2]",
      "{} {}",
      "{}x",
      "",
      " ",
      "nul",
      "nulls",
      "tru",
      "[true,false,null]",
      "[[[[]]]]",
      "\t\r\n[1]\n",
      "{\"\":\"\"}",
      "[\"\\u0000\"]",
      std::string(10000, '[') + std::string(10000, ']'),
      std::string(10001, '[') + std::string(10001, ']'),
  };
  for (const auto& t : texts) expectSame(t);
}

TEST(DecodeJSONOwned, AgreesOnRandomDamageToValidTexts) {
  const std::vector<std::string> seeds = {
      R"({"agents":[{"id":"a1","name":"N\u00e9","mission_state":"idle"}],"n":-1.5e3})",
      R"({"request":{"state":"completed","reply":"done \"ok\"\n"},"x":[1,2,3,{"y":null}]})",
      R"([true,false,null,0,-0,12345678901234567890,"\ud83d\ude00"])",
  };
  // A fixed seed and plain remainders give the same texts on every run, so a failure can be
  // repeated.
  std::mt19937 rng(12345);
  int accepted = 0;
  // Mostly JSON's own characters, so edits often hit the grammar. The last three bytes can form a
  // valid UTF-8 letter or break one.
  const std::string alphabet = "{}[]\",:\\u0123456789eE+-.tfnrl \n\xc3\xa9\xff";
  for (int i = 0; i < 20000; ++i) {
    std::string t = seeds[rng() % seeds.size()];
    int edits = 1 + static_cast<int>(rng() % 3);
    // An erase can empty a short text, and a remainder by its zero size would be undefined.
    for (int e = 0; e < edits && !t.empty(); ++e) {
      size_t at = rng() % t.size();
      char c = alphabet[rng() % alphabet.size()];
      switch (rng() % 3) {
        case 0:
          t[at] = c;
          break;
        case 1:
          t.insert(t.begin() + static_cast<long>(at), c);
          break;
        default:
          // Takes out one to three bytes; erase stops at the end of the text, so a count that
          // reaches past it does no harm.
          t.erase(at, 1 + rng() % 3);
          break;
      }
    }
    expectSame(t);
    // Stops at the first text that differs, rather than report thousands. expectSame fails without
    // ending the test, so HasFailure is the check that sees it.
    if (HasFailure()) return;
    if (decodeJSON(t)) ++accepted;
  }
  // The damage must leave both outcomes well represented.
  EXPECT_GT(accepted, 2000);
  // The limits are a tenth and nine tenths of the 20000 rounds.
  EXPECT_LT(accepted, 18000);
}

}  // namespace
}  // namespace kavlin
