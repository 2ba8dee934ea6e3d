// Wall-clock instants as the private files store them: RFC 3339 texts with
// up to nine fraction digits and a zone. An instant keeps the offset it was
// read with, so a record written back shows its times as they were.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kavlin {

struct WallTime {
  int64_t sec = kZeroSec;  // seconds since 1970-01-01T00:00:00Z
  int32_t nsec = 0;        // 0 .. 999,999,999
  int32_t offset = 0;      // the zone's offset from UTC in seconds (display)

  // 0001-01-01T00:00:00Z, the value of a time that was never set.
  static constexpr int64_t kZeroSec = -62135596800;

  bool isZero() const { return sec == kZeroSec && nsec == 0; }
  // The same instant `s` seconds later, in the same zone.
  WallTime plusSeconds(int64_t s) const;
};

// Instants compare by the moment they name, whatever their zones.
bool operator<(const WallTime& a, const WallTime& b);
bool operator==(const WallTime& a, const WallTime& b);
inline bool operator>(const WallTime& a, const WallTime& b) { return b < a; }
inline bool operator<=(const WallTime& a, const WallTime& b) {
  return !(b < a);
}

// The current instant in UTC.
WallTime wallNow();
// The same instant shown in a zone `offsetSeconds` east of UTC. A zone whose
// offset is not a whole number of minutes cannot be written in RFC 3339, so
// it stays UTC.
WallTime inZone(WallTime t, long offsetSeconds);

// `to` - `from`, clamped to [-cap, cap] so that far-apart instants cannot
// overflow the nanosecond count.
std::chrono::nanoseconds wallDiff(const WallTime& from, const WallTime& to,
                                  std::chrono::seconds cap);

// "2006-01-02T15:04:05.999999999Z07:00": fraction digits without trailing
// zeros (none when zero), "Z" for a zero offset.
std::string formatRFC3339(const WallTime& t);
// Any RFC 3339 date-time ("T" or "t", "Z", "z" or an offset, a fraction of
// any length of which nine digits count); nullopt when `s` is not one, or
// when it is the leap second that ends year 9999 on its own clock (its
// normalised form would need a fifth year digit). What this returns
// formats back to a text that reads as the same instant and zone.
std::optional<WallTime> parseRFC3339(std::string_view s);

}  // namespace kavlin
