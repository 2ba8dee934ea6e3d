// A set of identifiers (event ids) that costs little more than the bytes of
// the identifiers themselves and forgets its oldest members past a bound.
// The identifiers lie back to back in one arena in the order they came, and
// an open-addressing index of 32-bit slots finds them: each slot holds a
// seven-bit tag of the identifier's hash beside its insertion number, so a
// probe touches an identifier's bytes only when the tag matches, and an
// insertion touches one slot. A node-based set would spend 70 to 120 bytes
// on each short identifier; this one spends its length plus 20 to 40.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kavlin {

class IdSet {
 public:
  // The most identifiers a set can hold: insertion numbers are kept modulo
  // 2^24 in the index, which stays unambiguous while no slot outlives
  // 2^24 insertions (see rebuildIndex).
  static constexpr size_t kMaxIds = size_t{1} << 21;
  // The most bytes a set holds, and one more than the longest identifier
  // it takes: arena positions are kept modulo 2^32 in the ring (see Entry).
  static constexpr size_t kMaxBytes = size_t{1} << 29;

  // Keeps at most kMaxIds identifiers and kMaxBytes bytes.
  IdSet() = default;
  // Keeps at most the newest `maxIds` identifiers (no more than kMaxIds)
  // and `maxBytes` bytes of them (no more than kMaxBytes), forgetting the
  // oldest first (the newest is kept even when it alone is larger).
  IdSet(size_t maxIds, size_t maxBytes)
      : maxIds_(maxIds < kMaxIds ? maxIds : kMaxIds),
        maxBytes_(maxBytes < kMaxBytes ? maxBytes : kMaxBytes) {}

  // Adds `id` (shorter than kMaxBytes); false when it was there already.
  bool insert(std::string_view id);
  bool contains(std::string_view id) const;
  // Announces inserts of at most `bytes` bytes in all (a chunk of a
  // stream): the byte bound and the arena's compaction are then looked at
  // here, once, instead of at each of those inserts, as long as they cannot
  // reach the bound. What the set holds after each insert is the same.
  void expect(size_t bytes);
  size_t size() const { return static_cast<size_t>(next_ - first_); }
  // Bytes of the identifiers held.
  size_t bytes() const {
    return size() == 0 ? 0 : static_cast<uint32_t>(end() - entry(first_).start);
  }
  // Empties the set and gives its memory back.
  void clear();

 private:
  // An identifier's start in the arena, counted from its first byte ever,
  // modulo 2^32 (the arena holds fewer bytes than that: see kMaxBytes); it
  // ends where the next one starts. A rebuild of the index hashes the
  // identifiers again rather than keep each hash here: four bytes an
  // identifier, for a few instructions an insert.
  struct Entry {
    uint32_t start;
  };

  // The slot holding `id`, or the empty slot where it would go.
  size_t find(std::string_view id, uint32_t hash) const;
  std::string_view idOf(uint64_t seq) const;
  const Entry& entry(uint64_t seq) const {
    return ring_[static_cast<size_t>(seq) & (ringSize_ - 1)];
  }
  // The arena's end, modulo 2^32 as Entry counts.
  uint32_t end() const { return static_cast<uint32_t>(base_ + arena_.size()); }
  // Forgets past the byte bound and drops the arena's dead front.
  void enforceBytes();
  void rebuildIndex();
  void growRing();

  size_t maxIds_ = kMaxIds;
  size_t maxBytes_ = SIZE_MAX;

  std::string arena_;  // the identifiers held, oldest first
  uint64_t base_ = 0;  // the position of arena_[0] since the first byte ever
  // Bytes that inserts may still add without a look at the byte bound (set
  // by expect()).
  size_t budget_ = 0;
  // Entries by insertion number, in a ring whose size is a power of two;
  // first_ is the oldest held, next_ the one the next insert gets. Entries
  // are left unwritten until used, so memory is touched only as it fills.
  std::unique_ptr<Entry[]> ring_;
  size_t ringSize_ = 0;
  uint64_t first_ = 0;
  uint64_t next_ = 0;
  // The index: 0 is an empty slot, else 0x80 and the hash's top seven bits
  // in the top byte and the insertion number modulo 2^24 below, which finds
  // the entry in the ring and tells whether it is still held. A forgotten
  // identifier keeps its slot until the index is rebuilt, which happens
  // when it is three quarters full (used_ counts the slots taken, and
  // reaching rebuildAt_ rebuilds).
  std::vector<uint32_t> slots_;
  size_t used_ = 0;
  size_t rebuildAt_ = 0;
};

}  // namespace kavlin
