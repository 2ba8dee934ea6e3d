// The seen-event set's bounds: which identifiers it forgets, and when.
#include "core/id_set.h"

#include <gtest/gtest.h>

#include <string>

namespace kavlin {
namespace {

std::string id(int i) { return "e" + std::to_string(i); }

TEST(IdSetBounds, ForgetsTheOldestFirstPastEitherBound) {
  struct Case {
    const char* name;
    size_t maxIds;
    size_t maxBytes;
    int kept;  // how many of the newest ids remain
  };
  // Ids e1000..e1999 are 5 bytes each.
  const Case cases[] = {
      {"count", 100, 1 << 20, 100},
      {"bytes", 1 << 20, 5 * 37, 37},
      {"bytes, not a whole id", 1 << 20, 5 * 37 + 4, 37},
      {"both, count first", 50, 5 * 60, 50},
      {"both, bytes first", 60, 5 * 50, 50},
  };
  // Inserts announced by expect() (a chunk's worth every ten inserts) keep
  // the same bounds, whether the announcement covers them or runs out.
  for (const size_t announced : {size_t{0}, size_t{23}, size_t{1} << 20})
    for (const Case& c : cases) {
      IdSet set(c.maxIds, c.maxBytes);
      for (int i = 1000; i < 2000; ++i) {
        if (announced > 0 && i % 10 == 0) set.expect(announced);
        ASSERT_TRUE(set.insert(id(i))) << c.name;
      }
      EXPECT_EQ(set.size(), static_cast<size_t>(c.kept))
          << c.name << " " << announced;
      EXPECT_EQ(set.bytes(), 5u * c.kept) << c.name;
      for (int i = 1000; i < 2000; ++i) {
        EXPECT_EQ(set.contains(id(i)), i >= 2000 - c.kept)
            << c.name << " " << i;
      }
      // A forgotten id comes back as new and pushes out the oldest one left.
      EXPECT_TRUE(set.insert(id(1000))) << c.name;
      EXPECT_FALSE(set.contains(id(2000 - c.kept))) << c.name;
      EXPECT_FALSE(set.insert(id(1999))) << c.name;
    }
}

TEST(IdSetBounds, ARepeatRefreshesNothingAndTheNewestStaysEvenWhenTooLarge) {
  IdSet set(3, 100);
  EXPECT_TRUE(set.insert("a"));
  EXPECT_TRUE(set.insert("b"));
  EXPECT_TRUE(set.insert("c"));
  // Seeing "a" again does not make it newer: it is still the first to go.
  EXPECT_FALSE(set.insert("a"));
  EXPECT_TRUE(set.insert("d"));
  EXPECT_FALSE(set.contains("a"));
  EXPECT_TRUE(set.contains("b"));
  // One id over the byte bound replaces everything and is kept.
  const std::string big(150, 'x');
  EXPECT_TRUE(set.insert(big));
  EXPECT_EQ(set.size(), 1u);
  EXPECT_TRUE(set.contains(big));
  EXPECT_TRUE(set.insert("e"));
  EXPECT_EQ(set.size(), 1u);
  EXPECT_TRUE(set.contains("e"));
}

// Many rounds of eviction across growth of the index, the ring and the
// compaction of the arena, against a plain model of the window.
TEST(IdSetBounds, AgreesWithAWindowModelUnderChurn) {
  IdSet set(1000, 1 << 30);
  for (int i = 0; i < 200000; ++i) {
    // Fresh ids, with a repeat of one recently forgotten or still held;
    // the arena's compaction is left to expect() most of the time.
    if (i % 64 == 0 && i < 150000) set.expect(1000);
    ASSERT_TRUE(set.insert(id(i))) << i;
    if (i % 3 == 0 && i >= 1010) {
      ASSERT_TRUE(set.contains(id(i - 999))) << i;
      ASSERT_FALSE(set.contains(id(i - 1000))) << i;
      ASSERT_FALSE(set.insert(id(i - 500))) << i;
    }
  }
  EXPECT_EQ(set.size(), 1000u);
}

// The index keeps insertion numbers modulo 2^24: a set that has seen far
// more identifiers than that still tells held from forgotten ones, around
// the wrap and after it.
TEST(IdSetBounds, HoldsItsWindowPastTwoToTheTwentyFourInsertions) {
  IdSet set(1000, 1 << 30);
  auto key = [](uint32_t i) {
    return std::string(reinterpret_cast<const char*>(&i), sizeof i);
  };
  const uint32_t wrap = uint32_t{1} << 24;
  for (uint32_t i = 0; i < wrap + 3000; ++i) {
    ASSERT_TRUE(set.insert(key(i))) << i;
    if (i + 2000 >= wrap && i % 7 == 0) {
      ASSERT_TRUE(set.contains(key(i - 999))) << i;
      ASSERT_FALSE(set.contains(key(i - 1000))) << i;
      ASSERT_FALSE(set.insert(key(i - 10))) << i;
    }
  }
  EXPECT_EQ(set.size(), 1000u);
}

TEST(IdSetBounds, NoSetHoldsMoreThanItsCeiling) {
  IdSet set(IdSet::kMaxIds * 4, SIZE_MAX);
  for (uint32_t i = 0; i < IdSet::kMaxIds + 10; ++i) {
    set.insert(std::string(reinterpret_cast<const char*>(&i), sizeof i));
  }
  EXPECT_EQ(set.size(), IdSet::kMaxIds);
}

}  // namespace
}  // namespace kavlin
