#include "core/id_set.h"

#include <algorithm>
#include <functional>

namespace kavlin {
namespace {

constexpr uint32_t kSeqMask = 0x00FFFFFF;

uint32_t hashOf(std::string_view id) {
  uint64_t h = std::hash<std::string_view>{}(id);
  return static_cast<uint32_t>(h ^ (h >> 32));
}

uint32_t tagOf(uint32_t hash) { return (0x80 | (hash >> 25)) << 24; }

uint32_t slotOf(uint32_t hash, uint64_t seq) {
  return tagOf(hash) | (static_cast<uint32_t>(seq) & kSeqMask);
}

// Below this, dead arena bytes are not worth moving the live ones for.
constexpr size_t kMinCompact = 4096;

// Windows up to this many identifiers get their ring whole at first, and
// their arena up to kArenaRoom bytes (see growRing).
constexpr size_t kWholeRing = size_t{1} << 16;
constexpr size_t kArenaRoom = size_t{4} << 20;

}  // namespace

bool IdSet::held(uint32_t seq) const {
  const uint32_t age = (static_cast<uint32_t>(next_) - seq) & kSeqMask;
  return age != 0 && age <= size();
}

std::string_view IdSet::idOf(uint32_t seq) const {
  const Entry& e = ring_[seq & (ringSize_ - 1)];
  return std::string_view(arena_.data() + (e.start - base_), e.size);
}

size_t IdSet::find(std::string_view id, uint32_t hash) const {
  const size_t mask = slots_.size() - 1;
  const uint32_t tag = tagOf(hash);
  size_t i = hash & mask;
  for (uint32_t s; (s = slots_[i]) != 0; i = (i + 1) & mask) {
    if ((s & ~kSeqMask) == tag && held(s & kSeqMask) &&
        idOf(s & kSeqMask) == id) {
      return i;
    }
  }
  return i;
}

bool IdSet::contains(std::string_view id) const {
  if (size() == 0) return false;
  return slots_[find(id, hashOf(id))] != 0;
}

bool IdSet::insert(std::string_view id) {
  if ((used_ + 1) * 4 > slots_.size() * 3) rebuildIndex();
  const uint32_t hash = hashOf(id);
  const size_t i = find(id, hash);
  if (slots_[i] != 0) return false;
  // At the bound the oldest goes first, so the ring never needs room for
  // one more than the bound (for a power of two that would double it).
  if (size() > 0 && size() >= maxIds_) forgetOldest();
  if (size() == ringSize_) growRing();
  ring_[static_cast<size_t>(next_) & (ringSize_ - 1)] =
      Entry{base_ + arena_.size(), static_cast<uint32_t>(id.size()), hash};
  arena_.append(id);
  bytes_ += id.size();
  slots_[i] = slotOf(hash, next_);
  ++used_;
  ++next_;
  // Forgetting only moves the window's start: the index keeps the slot,
  // which no lookup matches any more, until the next rebuild drops it.
  while (size() > maxIds_ || (bytes_ > maxBytes_ && size() > 1)) {
    forgetOldest();
  }
  // Dead bytes in front are dropped once they outweigh the live ones, so the
  // arena stays within twice what the set holds.
  const size_t dead = static_cast<size_t>(entry(first_).start - base_);
  if (dead >= kMinCompact && dead > arena_.size() / 2) {
    arena_.erase(0, dead);
    base_ += dead;
  }
  return true;
}

void IdSet::forgetOldest() {
  bytes_ -= entry(first_).size;
  ++first_;
}

void IdSet::rebuildIndex() {
  // Four slots or more for each identifier held: at least twice as many
  // inserts pass before the index is three quarters full again, so a set
  // that forgets as fast as it learns (a follow's window) rebuilds its
  // index for at most one identifier in two inserted, rather than two for
  // one when the index had two slots each; those rebuilds, which touch the
  // index all over, cost more than the extra room.
  //
  // A slot lives from its insertion to the next rebuild after it is
  // forgotten: at most kMaxIds insertions while held, then fewer than
  // three quarters of at most 8 * kMaxIds slots, in all less than
  // 7 * 2^21 < 2^24 insertions, so its number modulo 2^24 never meets a
  // newer one.
  size_t n = 64;
  while (n < 4 * size()) n *= 2;
  slots_.assign(n, 0);
  const size_t mask = n - 1;
  for (uint64_t s = first_; s != next_; ++s) {
    const uint32_t hash = entry(s).hash;
    size_t i = hash & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = slotOf(hash, s);
  }
  used_ = size();
}

void IdSet::growRing() {
  size_t n = ringSize_ == 0 ? 64 : ringSize_ * 2;
  if (ringSize_ == 0 && maxIds_ <= kWholeRing) {
    // A window of modest size gets its whole ring, and its arena the room it
    // will likely need, at once: both fill in order, so untouched room
    // costs nothing, while growing them by copies would touch every page
    // twice (and a fresh page costs more than the bytes on it).
    while (n < maxIds_) n *= 2;
    arena_.reserve(std::min({maxBytes_, maxIds_ * 32, kArenaRoom}));
  }
  std::unique_ptr<Entry[]> bigger(new Entry[n]);
  for (uint64_t s = first_; s != next_; ++s) {
    bigger[static_cast<size_t>(s) & (n - 1)] = entry(s);
  }
  ring_ = std::move(bigger);
  ringSize_ = n;
}

void IdSet::clear() {
  std::string().swap(arena_);
  ring_.reset();
  ringSize_ = 0;
  std::vector<uint32_t>().swap(slots_);
  base_ = 0;
  bytes_ = 0;
  used_ = 0;
  first_ = next_ = 0;
}

}  // namespace kavlin
