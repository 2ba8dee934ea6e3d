// The device authorization in progress, kept in the private file beside the
// configuration ("<config path>.pending") between runs.
#pragma once

#include <cstdint>
#include <string>

#include "core/result.h"
#include "core/rfc3339.h"

namespace kavlin {

struct pendingAuth {
  std::string URL;       // "url": the origin the login was started against
  std::string Device;    // "device_code": 64 hexadecimal characters
  WallTime Expires;      // "expires_at"
  int64_t Interval = 0;  // "interval": seconds between two polls at least
  WallTime NextPoll;     // "next_poll_at"
};

std::string pendingPath(const std::string& configPath);

// Reads the pending file. A missing file gives the platform's not-found
// error unchanged; anything else that is not a readable record (not a
// private regular file, over 16 KiB, bad JSON, a time that is not RFC 3339
// text, an interval that is not a JSON integer) fails otherwise. Missing
// members read as empty, zero or the zero time.
Result<pendingAuth> readPending(const std::string& path);

// Replaces the pending file atomically; members in the record's order.
Result<void> savePending(const std::string& path, const pendingAuth& p);

// Removes the pending file. Fails (other than not-found) when it cannot.
Result<void> removePending(const std::string& path);

}  // namespace kavlin
