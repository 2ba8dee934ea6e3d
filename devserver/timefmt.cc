/*
 * Reads the system clock in milliseconds, formats such times in UTC through one shared conversion,
 * and turns duration options into milliseconds.
 */
#include "timefmt.h"

#include <chrono>
#include <ctime>

namespace devserver {
namespace {

std::tm utc(Millis t) {
  std::time_t secs = static_cast<std::time_t>(t / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  return tm;
}

}  // namespace

Millis nowMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch())
      .count();
}

std::string rfc3339(Millis t) {
  std::tm tm = utc(t);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::string clockTime(Millis t) {
  std::tm tm = utc(t);
  char buf[32];
  std::strftime(buf, sizeof buf, "%H:%M:%S UTC", &tm);
  return buf;
}

std::optional<Millis> parseDuration(std::string_view text) {
  size_t digits = 0;
  Millis n = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
    // Stopping here keeps the arithmetic in range: n reaches at most 10,000,000,009, and even as
    // hours that is about 3.6e16, below the int64_t limit of about 9.2e18.
    if (n > 1'000'000'000) return std::nullopt;
    n = n * 10 + (text[digits] - '0');
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  // The rest must be exactly one unit, so "1h30m" is refused.
  std::string_view unit = text.substr(digits);
  if (unit == "ms") return n;
  if (unit.empty() || unit == "s") return n * 1000;
  if (unit == "m") return n * 60'000;
  if (unit == "h") return n * 3'600'000;
  return std::nullopt;
}

}  // namespace devserver
