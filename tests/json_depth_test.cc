// The deepest value the reader accepts, on a thread with a small stack:
// decoding, copying, redacting, writing (as JSON and as plain text) and
// freeing it, and writing its text again without a tree, all take heap
// rather than stack for nesting.
#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <string>

#include "core/json.h"
#include "core/json_text.h"
#include "core/redact.h"

namespace kavlin {
namespace {

// Runs `f` on a thread whose stack is 256 KiB; false when it could not
// start.
bool onSmallStack(const std::function<void()>& f) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, size_t{256} << 10);
  pthread_t t;
  auto body = [](void* p) -> void* {
    (*static_cast<const std::function<void()>*>(p))();
    return nullptr;
  };
  bool started = pthread_create(&t, &attr, body,
                                const_cast<std::function<void()>*>(&f)) == 0;
  if (started) pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
  return started;
}

// 10,000 levels, objects and arrays in turn, with a secret spelled with an
// escape at the bottom and the innermost object's members out of order.
struct Deep {
  std::string text;     // as the service sends it
  std::string written;  // as the writer writes it, redacted
  std::string plain;    // its plain-text form, redacted
};
Deep deepest() {
  Deep d;
  constexpr int kLevels = 10000;
  std::string open, openWritten, openPlain, close;
  for (int i = 0; i < kLevels - 1; ++i) {
    open += i % 2 == 0 ? "{\"k\": " : "[";
    openWritten += i % 2 == 0 ? "{\"k\":" : "[";
    openPlain += i % 2 == 0 ? "map[k:" : "[";
    close.insert(close.begin(), i % 2 == 0 ? '}' : ']');
  }
  // Level 10,000: an object (kLevels - 1 is odd).
  d.text = open + R"({"z":"\u0073ecret","a":1})" + close;
  d.written = openWritten + R"({"a":1,"z":"[credential]"})" + close;
  d.plain =
      openPlain + "map[a:1 z:[credential]]" + std::string(kLevels - 1, ']');
  return d;
}

TEST(JSONDepth, DeepestValueNeedsNoDeepStack) {
  const Deep d = deepest();
  bool decoded = false, copied = false, viaText = false;
  std::string written, copyWritten, textWritten, plain;
  ASSERT_TRUE(onSmallStack([&] {
    auto v = decodeJSON(d.text);
    decoded = v.has_value();
    if (!v) return;
    redactStrings(*v, "secret", "[credential]");
    written = encodeJSON(*v);
    plain = plainText(*v);
    {
      Json copy(*v);
      copied = true;
      copyWritten = encodeJSON(copy);
    }  // the copy is freed here, the decoded value below
    auto t = JsonText::read(d.text, {"secret", "[credential]"});
    viaText = t.has_value();
    if (t) textWritten = t->encode();
  }));
  ASSERT_TRUE(decoded);
  ASSERT_TRUE(copied);
  ASSERT_TRUE(viaText);
  EXPECT_TRUE(written == d.written);
  EXPECT_TRUE(copyWritten == d.written);
  EXPECT_TRUE(textWritten == d.written);
  EXPECT_TRUE(plain == d.plain);
}

// Both readers take their limit from one place: 10,000 levels are read,
// 10,001 are refused, however the levels are made.
TEST(JSONDepth, BothReadersStopAtTheSameLevel) {
  auto nested = [](size_t levels, bool objects) {
    std::string open, close;
    for (size_t i = 0; i < levels; ++i) {
      const bool object = objects ? true : i % 2 == 1;
      open += object ? "{\"k\":" : "[";
      close.insert(close.begin(), object ? '}' : ']');
    }
    return open + "0" + close;
  };
  for (bool objects : {false, true}) {
    const std::string deepest = nested(10000, objects);
    const std::string tooDeep = nested(10001, objects);
    ASSERT_TRUE(onSmallStack([&] {
      EXPECT_TRUE(decodeJSON(deepest)) << objects;
      EXPECT_TRUE(JsonText::read(deepest)) << objects;
      EXPECT_FALSE(decodeJSON(tooDeep)) << objects;
      EXPECT_FALSE(JsonText::read(tooDeep)) << objects;
    }));
  }
}

}  // namespace
}  // namespace kavlin
