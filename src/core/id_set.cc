#include "core/id_set.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>

namespace kavlin {
namespace {

constexpr uint32_t kSeqMask = 0x00FFFFFF;

uint64_t load64(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

uint32_t load32(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Event identifiers are a dozen bytes or so: up to 16 bytes are hashed here
// from two words that may overlap, without a call; longer ones by the
// library's hash. Only this set sees the values, so they need not match
// any other hash.
[[gnu::always_inline]] inline uint32_t hashOf(std::string_view id) {
  const char* p = id.data();
  const size_t n = id.size();
  uint64_t a = 0;
  uint64_t b = 0;
  if (n > 16) {
    const uint64_t h = std::hash<std::string_view>{}(id);
    return static_cast<uint32_t>(h ^ (h >> 32));
  }
  if (n >= 8) {
    a = load64(p);
    b = load64(p + n - 8);
  } else if (n >= 4) {
    a = load32(p);
    b = load32(p + n - 4);
  } else if (n > 0) {
    a = static_cast<unsigned char>(p[0]) |
        uint64_t{static_cast<unsigned char>(p[n / 2])} << 8 |
        uint64_t{static_cast<unsigned char>(p[n - 1])} << 16;
  }
  uint64_t h = a * 0x9E3779B97F4A7C15u;
  h ^= std::rotl(b * 0xC2B2AE3D27D4EB4Fu, 31) ^ n;
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9u;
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

std::string_view IdSet::idOf(uint64_t seq) const {
  const uint32_t start = entry(seq).start;
  const uint32_t stop = seq + 1 == next_ ? end() : entry(seq + 1).start;
  return std::string_view(
      arena_.data() +
          static_cast<uint32_t>(start - static_cast<uint32_t>(base_)),
      static_cast<uint32_t>(stop - start));
}

size_t IdSet::find(std::string_view id, uint32_t hash) const {
  const size_t mask = slots_.size() - 1;
  const uint32_t tag = tagOf(hash);
  size_t i = hash & mask;
  for (uint32_t s; (s = slots_[i]) != 0; i = (i + 1) & mask) {
    if ((s & ~kSeqMask) != tag) continue;
    // How many inserts ago the slot's identifier came: held when that is
    // within the window.
    const uint32_t age = (static_cast<uint32_t>(next_) - s) & kSeqMask;
    if (age != 0 && age <= size() && idOf(next_ - age) == id) return i;
  }
  return i;
}

bool IdSet::contains(std::string_view id) const {
  if (size() == 0) return false;
  return slots_[find(id, hashOf(id))] != 0;
}

bool IdSet::insert(std::string_view id) {
  if (used_ >= rebuildAt_) rebuildIndex();
  const uint32_t hash = hashOf(id);
  const size_t i = find(id, hash);
  if (slots_[i] != 0) return false;
  // At the bound the oldest goes first, so the ring never needs room for
  // one more than the bound (for a power of two that would double it).
  // Forgetting only moves the window's start: the index keeps the slot,
  // which no lookup matches any more, until the next rebuild drops it.
  if (size() > 0 && size() >= maxIds_) ++first_;
  if (size() == ringSize_) growRing();
  ring_[static_cast<size_t>(next_) & (ringSize_ - 1)] = Entry{end()};
  arena_.append(id);
  slots_[i] = slotOf(hash, next_);
  ++used_;
  ++next_;
  // Within what expect() allowed, the bounds need no look; past it, or
  // without it, enforceBytes() looks at each insert.
  if (id.size() < budget_) {
    budget_ -= id.size();
  } else {
    budget_ = 0;
    enforceBytes();
  }
  return true;
}

void IdSet::expect(size_t bytes) {
  enforceBytes();
  const size_t held = this->bytes();
  // Inserts within the budget can neither pass the byte bound nor, with
  // maxIds_ of at least one, leave more than maxIds_ after their own
  // forgetting, so they need no look at either.
  budget_ =
      maxIds_ > 0 && held < maxBytes_ ? std::min(bytes, maxBytes_ - held) : 0;
}

void IdSet::enforceBytes() {
  while (size() > maxIds_ || (bytes() > maxBytes_ && size() > 1)) ++first_;
  // Dead bytes in front are dropped once they pass half the live ones, so
  // the arena stays within one and a half times what the set holds (and
  // what the inserts since the last look added): each move of the live
  // bytes then follows inserts of half as many, which costs a follow less
  // than the memory a looser bound would keep.
  const size_t dead = size() == 0
                          ? arena_.size()
                          : static_cast<uint32_t>(entry(first_).start -
                                                  static_cast<uint32_t>(base_));
  if (dead >= kMinCompact && dead > (arena_.size() - dead) / 2) {
    arena_.erase(0, dead);
    base_ += dead;
  }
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
    const uint32_t hash = hashOf(idOf(s));
    size_t i = hash & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = slotOf(hash, s);
  }
  used_ = size();
  rebuildAt_ = n / 4 * 3;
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
  budget_ = 0;
  used_ = 0;
  rebuildAt_ = 0;
  first_ = next_ = 0;
}

}  // namespace kavlin
