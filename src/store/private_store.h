// Private files: written atomically through a temporary file, readable only
// by the user, and only ever a plain regular file.
#pragma once

#include <cstdint>
#include <string>

#include "core/json.h"
#include "core/result.h"

namespace kavlin {

// The refusal of a credential file that is not a plain regular file, or
// (where modes decide access) one that others may read or write.
inline constexpr const char* kNotPrivateFile =
    "credential file must be a private regular file (0600)";

// On success the target holds exactly the record's JSON and is private; on
// failure it holds its previous content and no temporary file remains.
Result<void> savePrivateJSON(const std::string& path, const JsonRecord& value);

// Removes the temporary files a save of this program leaves behind when it
// is killed before its rename (they may hold a credential), if at least
// `olderThanSeconds` old: regular files of the save's own name pattern in
// `dir` only, never anything through a link. Best effort: what cannot be
// listed or removed stays. Saves remove those older than a minute, so a
// save in another process keeps its own; logouts remove all (0).
void removeLeftoverTemps(const std::string& dir, int64_t olderThanSeconds);

// What one kind of private file allows when it is read.
struct PrivateFileRules {
  // A larger file is refused like one that is not private; 0 sets no size
  // of its own.
  uint64_t maxSize;
  // The error for a file whose type cannot be read for a reason other than
  // its absence; null passes the platform's error on unchanged.
  const char* typeUnreadable;
  // The error for content that cannot be read or is not a JSON object.
  const char* unreadable;
};

// The pending device authorization's rules, and the default.
inline constexpr PrivateFileRules kPendingFileRules{
    16384, nullptr, "could not read private authorization"};

// Decodes a private file holding one JSON object (integers kept as
// integers). A missing file gives the platform's not-found error unchanged.
Result<Json> readPrivateJSON(const std::string& path,
                             const PrivateFileRules& rules = kPendingFileRules);

// Reads a text member into `field`. Absent and null members leave it as it
// is, as a decoder into a record would; any other non-text value fails.
bool readTextMember(const Json& obj, const char* key, std::string& field);

}  // namespace kavlin
