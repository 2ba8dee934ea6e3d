// A set of identifiers (event ids) that costs little more than the bytes of
// the identifiers themselves: they are stored back to back in one arena and
// found through an open-addressing index. A node-based set would spend 70 to
// 120 bytes on each short identifier; this one spends its length plus 20 to
// 36.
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
  size_t size() const { return starts_.size(); }
  // Empties the set and gives its memory back.
  void clear();

 private:
  // The index of the slot holding `id`, or of the empty slot where it goes.
  size_t slotFor(std::string_view id, uint32_t hash) const;
  std::string_view idAt(uint64_t slot) const;
  void grow();

  std::string arena_;             // the identifiers, back to back
  std::vector<uint64_t> starts_;  // where each one begins in the arena
  // 0: empty; else the identifier's 32-bit hash above its number + 1, so
  // growing never has to hash an identifier again.
  std::vector<uint64_t> slots_;
};

}  // namespace kavlin
