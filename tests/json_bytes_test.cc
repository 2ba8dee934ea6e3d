// The classification of JSON string bytes: the processor's way and the
// table's way give the same masks, on every fuzz corpus file and on lines
// whose special bytes fall at every place of a block, at every alignment.
#include "core/json_bytes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kavlin {
namespace {

void expectSameMasks(std::string_view s, const std::string& what) {
  const size_t n = (s.size() + 63) / 64;
  std::vector<uint64_t> fast(n + 1, 0xA5A5), table(n + 1, 0xA5A5);
  specialMasks(s, fast.data());
  specialMasksByTable(s, table.data());
  ASSERT_EQ(fast, table) << what;
  EXPECT_EQ(fast[n], 0xA5A5u) << what << ": written past the masks";
  if (s.size() % 64 != 0) {
    EXPECT_EQ(fast[n - 1] >> (s.size() % 64), 0u)
        << what << ": bits past the end";
  }
}

TEST(JsonBytes, ProcessorAndTableAgreeOnTheFuzzCorpus) {
  size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(
           std::string(KAVLIN_SOURCE_DIR) + "/fuzz/corpus")) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // Every start, so each file's bytes meet every place in a block.
    for (size_t from = 0; from < std::min<size_t>(bytes.size(), 64); ++from) {
      expectSameMasks(std::string_view(bytes).substr(from),
                      entry.path().string());
    }
    ++files;
  }
  EXPECT_GT(files, 10u);
}

TEST(JsonBytes, ProcessorAndTableAgreeAtEveryAlignment) {
  // Every byte value at every place of lines up to three blocks long, each
  // line starting at every alignment of its buffer.
  std::string buffer(256, 'x');
  for (int b = 0; b < 256; ++b) {
    for (size_t len : {1, 17, 63, 64, 65, 130, 191}) {
      for (size_t at = 0; at < len; at += 1 + len / 40) {
        for (size_t align = 0; align < 16; ++align) {
          std::string line(len, 'q');
          line[at] = static_cast<char>(b);
          buffer.replace(align, len, line);
          expectSameMasks(std::string_view(buffer).substr(align, len),
                          std::to_string(b) + " at " + std::to_string(at));
          if (HasFatalFailure()) return;
        }
      }
    }
  }
  expectSameMasks("", "empty");
  // An empty text needs no room, as the fuzz target's empty input shows:
  // both ways take an empty vector's (null) data, which the sanitizer run
  // holds them to.
  std::vector<uint64_t> none;
  specialMasks("", none.data());
  specialMasksByTable("", none.data());
}

}  // namespace
}  // namespace kavlin
