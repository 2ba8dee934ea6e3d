#include "kavlin/id_set.h"

#include <cstring>
#include <functional>

namespace kavlin {
namespace {

// A slot keeps the arena offset + 1 in its low 40 bits and the top 24 bits of
// the identifier's hash above them, so most mismatches are rejected without
// touching the arena.
constexpr int kOffsetBits = 40;
constexpr uint64_t kOffsetMask = (uint64_t{1} << kOffsetBits) - 1;

uint64_t hashOf(std::string_view id) {
  return static_cast<uint64_t>(std::hash<std::string_view>{}(id));
}

uint64_t tagOf(uint64_t hash) { return hash >> kOffsetBits; }

}  // namespace

std::string_view IdSet::idAt(uint64_t slot) const {
  size_t offset = static_cast<size_t>((slot & kOffsetMask) - 1);
  uint32_t len;
  std::memcpy(&len, arena_.data() + offset, sizeof len);
  return std::string_view(arena_).substr(offset + sizeof len, len);
}

size_t IdSet::slotFor(std::string_view id, uint64_t hash) const {
  size_t mask = slots_.size() - 1;
  size_t i = static_cast<size_t>(hash) & mask;
  while (slots_[i] != 0) {
    if ((slots_[i] >> kOffsetBits) == tagOf(hash) && idAt(slots_[i]) == id) {
      return i;
    }
    i = (i + 1) & mask;
  }
  return i;
}

bool IdSet::contains(std::string_view id) const {
  if (count_ == 0) return false;
  return slots_[slotFor(id, hashOf(id))] != 0;
}

bool IdSet::insert(std::string_view id) {
  // At most half full, so probes stay short and an empty slot always exists.
  if ((count_ + 1) * 2 > slots_.size()) grow();
  uint64_t hash = hashOf(id);
  size_t i = slotFor(id, hash);
  if (slots_[i] != 0) return false;
  uint64_t offset = arena_.size();
  uint32_t len = static_cast<uint32_t>(id.size());
  arena_.append(reinterpret_cast<const char*>(&len), sizeof len);
  arena_.append(id);
  slots_[i] = (tagOf(hash) << kOffsetBits) | (offset + 1);
  ++count_;
  return true;
}

void IdSet::grow() {
  std::vector<uint64_t> old;
  old.swap(slots_);
  slots_.assign(old.empty() ? 64 : old.size() * 2, 0);
  for (uint64_t slot : old) {
    if (slot == 0) continue;
    slots_[slotFor(idAt(slot), hashOf(idAt(slot)))] = slot;
  }
}

void IdSet::clear() {
  std::string().swap(arena_);
  std::vector<uint64_t>().swap(slots_);
  count_ = 0;
}

}  // namespace kavlin
