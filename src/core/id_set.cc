#include "core/id_set.h"

#include <functional>

namespace kavlin {
namespace {

uint32_t hashOf(std::string_view id) {
  uint64_t h = std::hash<std::string_view>{}(id);
  return static_cast<uint32_t>(h ^ (h >> 32));
}

uint32_t hashIn(uint64_t slot) { return static_cast<uint32_t>(slot >> 32); }

}  // namespace

std::string_view IdSet::idAt(uint64_t slot) const {
  size_t k = static_cast<size_t>((slot & 0xFFFFFFFFu) - 1);
  size_t end = k + 1 < starts_.size() ? starts_[k + 1] : arena_.size();
  return std::string_view(arena_).substr(starts_[k], end - starts_[k]);
}

size_t IdSet::slotFor(std::string_view id, uint32_t hash) const {
  size_t mask = slots_.size() - 1;
  size_t i = hash & mask;
  while (slots_[i] != 0) {
    if (hashIn(slots_[i]) == hash && idAt(slots_[i]) == id) return i;
    i = (i + 1) & mask;
  }
  return i;
}

bool IdSet::contains(std::string_view id) const {
  if (starts_.empty()) return false;
  return slots_[slotFor(id, hashOf(id))] != 0;
}

bool IdSet::insert(std::string_view id) {
  // At most half full, so probes stay short and an empty slot always exists.
  if ((starts_.size() + 1) * 2 > slots_.size()) grow();
  uint32_t hash = hashOf(id);
  size_t i = slotFor(id, hash);
  if (slots_[i] != 0) return false;
  starts_.push_back(arena_.size());
  arena_.append(id);
  slots_[i] = (uint64_t{hash} << 32) | starts_.size();
  return true;
}

void IdSet::grow() {
  std::vector<uint64_t> old;
  old.swap(slots_);
  slots_.assign(old.empty() ? 64 : old.size() * 2, 0);
  size_t mask = slots_.size() - 1;
  for (uint64_t slot : old) {
    if (slot == 0) continue;
    size_t i = hashIn(slot) & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

void IdSet::clear() {
  std::string().swap(arena_);
  std::vector<uint64_t>().swap(starts_);
  std::vector<uint64_t>().swap(slots_);
}

}  // namespace kavlin
