// The program's reader must decode every text as the program did when it
// used an independent JSON library's parser: same acceptance, same values,
// same number types. That parser stops at a NUL byte and accepts what
// follows ("{}" NUL "x" read as "{}"); the program refuses a NUL outside a
// string, so the reference refuses any text that holds one.
#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <random>

#include "core/json.h"
#include "core/json_text.h"
#include "core/text.h"
#include "paired_surrogates.h"

namespace kavlin {
namespace {

using Library = nlohmann::json;

// The library's depth limit came from a pre-scan (strings skipped).
bool nestingWithin(std::string_view s, int limit) {
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (inString) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
      continue;
    }
    if (c == '"')
      inString = true;
    else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

void integersToDoubles(Library& v) {
  if (v.is_number_integer()) {
    v = v.is_number_unsigned() ? static_cast<double>(v.get<uint64_t>())
                               : static_cast<double>(v.get<int64_t>());
  } else if (v.is_structured()) {
    for (auto& e : v) integersToDoubles(e);
  }
}

// The text as the library should see it to read what the program reads:
// outside strings, an integer "-0" is the double -0 (unless integers are
// kept apart), which the library would read as the integer 0; inside them,
// a surrogate escape without its partner is U+FFFD, which the library would
// refuse.
std::string inLibraryTerms(std::string_view text, bool keepIntegers) {
  const std::string paired = testing_terms::pairedSurrogatesOnly(text);
  const std::string_view s = paired;
  std::string out;
  bool inString = false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    out.push_back(c);
    if (inString) {
      if (c == '\\' && i + 1 < s.size()) {
        out.push_back(s[++i]);
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (!keepIntegers && c == '-' && i + 1 < s.size() &&
               s[i + 1] == '0' &&
               (i + 2 == s.size() ||
                std::string_view("0123456789.eE").find(s[i + 2]) ==
                    std::string_view::npos)) {
      out.append("0.0");
      ++i;
    }
  }
  return out;
}

// The outcome as text: the value's dump (types visible: 1 vs 1.0), or a
// marker for a refusal.
std::string reference(std::string text, bool keepIntegers) {
  if (text.find('\0') != std::string::npos) return "<error>";
  if (!validUTF8(text)) text = sanitizeUTF8(text);
  if (!nestingWithin(text, 10000)) return "<error>";
  // The library skips a byte-order mark; it is no part of a JSON text.
  if (text.starts_with("\xEF\xBB\xBF")) return "<error>";
  Library v = Library::parse(inLibraryTerms(text, keepIntegers), nullptr,
                             /*allow_exceptions=*/false);
  if (v.is_discarded()) return "<error>";
  if (!keepIntegers) integersToDoubles(v);
  return v.dump();
}

Library toLibrary(const Json& v) {
  switch (v.kind()) {
    case Json::Kind::kNull:
      return nullptr;
    case Json::Kind::kBoolean:
      return v.boolean();
    case Json::Kind::kInteger:
      return v.integer();
    case Json::Kind::kUnsigned:
      return v.unsignedInteger();
    case Json::Kind::kFloat:
      return v.number();
    case Json::Kind::kString:
      return std::string(v.string());
    case Json::Kind::kArray: {
      Library a = Library::array();
      for (const Json& e : v.elements()) a.push_back(toLibrary(e));
      return a;
    }
    case Json::Kind::kObject: {
      Library o = Library::object();
      for (const JsonMember& m : v.members()) {
        o[std::string(m.name.string())] = toLibrary(m.value);
      }
      return o;
    }
  }
  return nullptr;
}

std::string outcome(const Result<Json>& r) {
  return r ? toLibrary(*r).dump() : std::string("<error>");
}

// Runs `f` on a thread with a stack of 512 MiB. The reference side of a
// comparison (the library's value and its dump) recurses once per level of
// nesting, and ten thousand levels overflow an ordinary stack when the
// sanitizers widen every frame; the reader under test does not recurse.
void onDeepStack(const std::function<void()>& f) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, size_t{512} << 20);
  pthread_t t;
  auto body = [](void* p) -> void* {
    (*static_cast<const std::function<void()>*>(p))();
    return nullptr;
  };
  ASSERT_EQ(
      pthread_create(&t, &attr, body, const_cast<std::function<void()>*>(&f)),
      0);
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
}

void expectSame(const std::string& text) {
  for (bool keep : {false, true}) {
    EXPECT_EQ(outcome(decodeJSON(text, keep)), reference(text, keep))
        << "text: " << text << " keepIntegers " << keep;
  }
}

TEST(JSONRead, AgreesWithTheLibraryOnATable) {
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
      // NUL outside strings: after the value, before it, between parts.
      std::string("{}\0x", 4),
      std::string("{}\0", 3),
      std::string("\0{}", 3),
      std::string("[1,\0 2]", 7),
      std::string("{\"a\":1\0}", 8),
      std::string("\"a\0b\"", 5),
      R"({"s":"\u0000"})",
  };
  onDeepStack([&] {
    for (const auto& t : texts) expectSame(t);
  });
}

// Whatever is written reads back to the same text: a negative zero keeps
// its sign, in every spelling.
TEST(JSONRead, WrittenNumbersReadBackUnchanged) {
  const std::pair<const char*, const char*> cases[] = {
      {"[-0.0]", "[-0]"},
      {"[-0e5,0.0,-0,0]", "[-0,0,-0,0]"},
      {R"([1,-0.0e100,"\u00000",{}])", R"([1,-0,"\u00000",{}])"},
      {"[-1.5,1e-7,1e21]", "[-1.5,1e-7,1e+21]"},
      {"[-1e-400,1e-400]", "[-0,0]"},
      {"[749016663069248128,7.490166630692481e+17]",
       "[749016663069248100,749016663069248100]"},
      {"[123456789012345678901,1.2345678901234567e+20]",
       "[123456789012345680000,123456789012345670000]"},
      {"[9007199254740993,18446744073709551615]",
       "[9007199254740992,18446744073709552000]"},
  };
  for (const auto& [text, want] : cases) {
    const std::string written = encodeJSON(decodeJSON(text).value());
    EXPECT_EQ(written, want) << text;
    EXPECT_EQ(encodeJSON(decodeJSON(written).value()), written) << text;
  }
}

// A surrogate half without its partner, as a service sends half an emoji,
// is U+FFFD; a pair stays one character. Both readers agree.
TEST(JSONRead, UnpairedSurrogatesAreReplacementCharacters) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"a":"\ud800"})", "{\"a\":\"\xEF\xBF\xBD\"}"},
      {R"({"a":"\udc00x"})", "{\"a\":\"\xEF\xBF\xBDx\"}"},
      {R"({"a":"\ud83d\ude00"})", "{\"a\":\"\xF0\x9F\x98\x80\"}"},
      {R"({"a":"\ude00\ud83d"})", "{\"a\":\"\xEF\xBF\xBD\xEF\xBF\xBD\"}"},
      // The escape after an unpaired high half is read on its own.
      {R"({"a":"\ud83d\ud83d\ude00"})",
       "{\"a\":\"\xEF\xBF\xBD\xF0\x9F\x98\x80\"}"},
      {R"({"a":"\ud83d\u0041\ud83d"})",
       "{\"a\":\"\xEF\xBF\xBD"
       "A\xEF\xBF\xBD\"}"},
      {R"({"\udfff":1})", "{\"\xEF\xBF\xBD\":1}"},
  };
  for (const auto& [text, want] : cases) {
    auto v = decodeJSON(text);
    ASSERT_TRUE(v) << text;
    EXPECT_EQ(encodeJSON(*v), want) << text;
    auto t = JsonText::read(text);
    ASSERT_TRUE(t) << text;
    EXPECT_EQ(t->encode(), want) << text;
  }
  // Still an escape: its hex digits must be there.
  for (const char* bad : {R"({"a":"\ud83d\u12"})", R"({"a":"\ud83d\"})"}) {
    EXPECT_FALSE(decodeJSON(bad)) << bad;
    EXPECT_FALSE(JsonText::read(bad)) << bad;
  }
}

TEST(JSONRead, AgreesWithTheLibraryOnRandomDamage) {
  const std::vector<std::string> seeds = {
      R"({"agents":[{"id":"a1","name":"N\u00e9","mission_state":"idle"}],"n":-1.5e3})",
      R"({"request":{"state":"completed","reply":"done \"ok\"\n"},"x":[1,2,3,{"y":null}]})",
      R"([true,false,null,0,-0,12345678901234567890,"\ud83d\ude00"])",
  };
  std::mt19937 rng(12345);
  int accepted = 0;
  const std::string alphabet =
      std::string("{}[]\",:\\u0123456789eE+-.tfnrl \n\xc3\xa9\xff\0", 35);
  for (int i = 0; i < 20000; ++i) {
    std::string t = seeds[rng() % seeds.size()];
    int edits = 1 + static_cast<int>(rng() % 3);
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
          t.erase(at, 1 + rng() % 3);
          break;
      }
    }
    expectSame(t);
    if (HasFailure()) return;
    if (decodeJSON(t)) ++accepted;
  }
  // The damage must leave both outcomes well represented.
  EXPECT_GT(accepted, 2000);
  EXPECT_LT(accepted, 18000);
}

Json decoded(const std::string& text) {
  auto v = decodeJSON(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : Json();
}

TEST(JSONRead, StrictWholeValue) {
  EXPECT_TRUE(decodeJSON(" {\"a\":1} \n"));
  EXPECT_FALSE(decodeJSON("{\"a\":1} x"));
  EXPECT_FALSE(decodeJSON("{\"a\":1}{}"));
  EXPECT_FALSE(decodeJSON(""));
  EXPECT_FALSE(decodeJSON("{'a':1}"));
  EXPECT_FALSE(decodeJSON("[1,]"));
  EXPECT_FALSE(decodeJSON(std::string(100000, '[')));
  // Duplicate keys: the last wins.
  EXPECT_EQ(decoded(R"({"a":1,"a":2})")["a"], 2.0);
  // Numbers are doubles unless integers are asked for.
  EXPECT_TRUE(decoded("{\"n\":5}")["n"].isFloat());
  auto kept = decodeJSON("{\"n\":5}", true);
  ASSERT_TRUE(kept);
  EXPECT_TRUE((*kept)["n"].isInteger());
  // Invalid UTF-8 inside strings becomes U+FFFD, one per byte.
  EXPECT_EQ(decoded("\"a\xFF\xFE\"").string(), "a\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
}  // namespace kavlin
