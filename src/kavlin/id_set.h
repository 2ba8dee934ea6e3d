// A set of identifiers (event ids) that costs little more than the bytes of
// the identifiers themselves: they are stored back to back in one arena and
// found through an open-addressing index of arena offsets. A node-based set
// would spend 70 to 120 bytes on each short identifier; this one spends its
// length plus about 20.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kavlin {

class IdSet {
 public:
  // Adds `id`; false when it was there already.
  bool insert(std::string_view id);
  bool contains(std::string_view id) const;
  size_t size() const { return count_; }
  // Empties the set and gives its memory back.
  void clear();

 private:
  // The index of the slot holding `id`, or of the empty slot where it goes.
  size_t slotFor(std::string_view id, uint64_t hash) const;
  std::string_view idAt(uint64_t slot) const;
  void grow();

  std::string arena_;            // each identifier: 4-byte length, bytes
  std::vector<uint64_t> slots_;  // 0: empty; else hash tag and offset + 1
  size_t count_ = 0;
};

}  // namespace kavlin
