/*
 * Converts between RFC 3339 text and an instant held as UTC seconds, nanoseconds and a display
 * offset. Parsing checks the fields, turns the date into a day count and subtracts the offset;
 * formatting adds the offset back and reverses the day count. Both directions rely on
 * daysFromCivil() and civilFromDays() being exact inverses. Rounding down instead of towards zero
 * keeps times before 1970 on the right day.
 */
#include "core/rfc3339.h"

#include <cstdio>
#include <ctime>

namespace kavlin {
namespace {

constexpr int64_t kNanos = 1000000000;
constexpr int64_t kDaySeconds = 86400;
// 9999-12-31T23:59:59 on the local clock, the last second a text can show.
constexpr int64_t kLastLocalSecond = 253402300799;

// Proleptic Gregorian calendar arithmetic on day counts from 1970-01-01.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // comes last, where it shifts no other month.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year: 1 March is 0 and 1 January is 306.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days. 1970-01-01 has era 4 and doe 135080, so 584388 + 135080 -
  // 719468 gives day 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

struct Civil {
  int64_t year;
  unsigned month;
  unsigned day;
};

Civil civilFromDays(int64_t z) {
  z += 719468;
  // Negative days are shifted before dividing so that the era rounds down and doe stays within 0
  // to 146096.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Leap days are taken out before dividing by 365. Day 1460, the leap day ending the first four
  // years, gives 1459 / 365 = 3; without the correction it would fall in year 4.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

// The month must be 1 to 12, since it indexes the table directly.
unsigned daysInMonth(int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30,
                                       31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

// Division rounded down: -1 second over 86400 gives day -1, where plain division would give day 0.
int64_t floorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Reads exactly `n` decimal digits at `pos`.
bool digits(std::string_view s, size_t& pos, size_t n, int& out) {
  // On failure neither pos nor out changes; both are set only once all n digits have been read.
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = 0; i < n; ++i) {
    char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  pos += n;
  out = v;
  return true;
}

// Accepts a or, when b is not 0, b as an alternative, and moves on by one character only on a
// match.
bool expect(std::string_view s, size_t& pos, char a, char b = 0) {
  if (pos >= s.size() || (s[pos] != a && (b == 0 || s[pos] != b))) {
    return false;
  }
  ++pos;
  return true;
}

}  // namespace

WallTime WallTime::plusSeconds(int64_t s) const {
  WallTime t = *this;
  t.sec += s;
  return t;
}

bool operator<(const WallTime& a, const WallTime& b) {
  return a.sec != b.sec ? a.sec < b.sec : a.nsec < b.nsec;
}

bool operator==(const WallTime& a, const WallTime& b) {
  return a.sec == b.sec && a.nsec == b.nsec;
}

WallTime wallNow() {
  int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
  WallTime t;
  // Rounding down keeps nsec from going negative: -1 ns becomes second -1 with 999,999,999 ns.
  t.sec = floorDiv(ns, kNanos);
  t.nsec = static_cast<int32_t>(ns - t.sec * kNanos);
  t.offset = 0;
  return t;
}

WallTime inZone(WallTime t, long off) {
  // An offset of a day or more also falls back to UTC, since parseRFC3339() takes no offset hour
  // above 23.
  t.offset = (off % 60 == 0 && off > -kDaySeconds && off < kDaySeconds)
                 ? static_cast<int32_t>(off)
                 : 0;
  return t;
}

std::chrono::nanoseconds wallDiff(const WallTime& from, const WallTime& to,
                                  std::chrono::seconds cap) {
  int64_t s = to.sec - from.sec;
  int64_t c = cap.count();
  if (s > c) return cap;
  if (s < -c) return -cap;
  // The nanosecond part may be negative and then borrows from the seconds: from 1.9 s to 3.1 s is
  // 2 s - 0.8 s = 1.2 s.
  return std::chrono::nanoseconds(s * kNanos + (to.nsec - from.nsec));
}

std::string formatRFC3339(const WallTime& t) {
  int64_t local = t.sec + t.offset;
  int64_t days = floorDiv(local, kDaySeconds);
  int64_t rest = local - days * kDaySeconds;
  Civil c = civilFromDays(days);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02d:%02d:%02d",
                static_cast<long long>(c.year), c.month, c.day,
                static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
                static_cast<int>(rest % 60));
  std::string out = buf;
  // A nonzero nsec has a nonzero digit, which stops the trimming: 500,000,000 is written as ".5".
  if (t.nsec != 0) {
    std::snprintf(buf, sizeof buf, ".%09d", static_cast<int>(t.nsec));
    std::string frac = buf;
    while (frac.back() == '0') frac.pop_back();
    out += frac;
  }
  if (t.offset == 0) {
    out += 'Z';
  } else {
    // The sign is printed apart from the digits, so they come from the absolute value: -5400
    // becomes "-01:30".
    int off = t.offset < 0 ? -t.offset : t.offset;
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", t.offset < 0 ? '-' : '+',
                  off / 3600, off / 60 % 60);
    out += buf;
  }
  return out;
}

std::optional<WallTime> parseRFC3339(std::string_view s) {
  size_t p = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!digits(s, p, 4, year) || !expect(s, p, '-') || !digits(s, p, 2, month) ||
      !expect(s, p, '-') || !digits(s, p, 2, day) || !expect(s, p, 'T', 't') ||
      !digits(s, p, 2, hour) || !expect(s, p, ':') ||
      !digits(s, p, 2, minute) || !expect(s, p, ':') ||
      !digits(s, p, 2, second)) {
    return std::nullopt;
  }
  // The month is tested before daysInMonth() is called, which the order of the conditions
  // guarantees. Second 60 is let through for any minute.
  if (month < 1 || month > 12 || day < 1 ||
      static_cast<unsigned>(day) > daysInMonth(year, month) || hour > 23 ||
      minute > 59 || second > 60) {
    return std::nullopt;
  }
  int32_t nsec = 0;
  if (p < s.size() && s[p] == '.') {
    ++p;
    size_t start = p;
    int64_t scale = kNanos;
    while (p < s.size() && s[p] >= '0' && s[p] <= '9') {
      // Digits after the ninth are read but dropped, so the fraction is cut off and not rounded.
      // ".25" adds 200,000,000 and 50,000,000.
      if (scale > 1) {
        scale /= 10;
        nsec += static_cast<int32_t>((s[p] - '0') * scale);
      }
      ++p;
    }
    if (p == start) return std::nullopt;
  }
  int offset = 0;
  if (p < s.size() && (s[p] == 'Z' || s[p] == 'z')) {
    ++p;
  } else if (p < s.size() && (s[p] == '+' || s[p] == '-')) {
    int sign = s[p] == '-' ? -1 : 1;
    ++p;
    int oh = 0, om = 0;
    if (!digits(s, p, 2, oh) || !expect(s, p, ':') || !digits(s, p, 2, om) ||
        oh > 23 || om > 59) {
      return std::nullopt;
    }
    // The sign covers the minutes too: "-05:30" is -19800 seconds.
    offset = sign * (oh * 3600 + om * 60);
  } else {
    return std::nullopt;
  }
  if (p != s.size()) return std::nullopt;

  WallTime t;
  // A leap second (":60") names the first moment of the next minute.
  const int64_t local = daysFromCivil(year, static_cast<unsigned>(month),
                                      static_cast<unsigned>(day)) *
                            kDaySeconds +
                        hour * 3600 + minute * 60 + second;
  // The last second of 9999 as a leap second would be written back as year
  // 10000, which four year digits cannot hold: refused here, so that every
  // instant read formats to a text that reads back as the same instant.
  if (local > kLastLocalSecond) return std::nullopt;
  // Local time minus the offset is UTC: 01:00 at +02:00 is 23:00 on the day before.
  t.sec = local - offset;
  t.nsec = nsec;
  t.offset = offset;
  return t;
}

}  // namespace kavlin
