// Private files: written atomically through a temporary file, readable only
// by the user, and only ever a plain regular file.
#pragma once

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

// Decodes a private file of at most 16384 bytes (integers kept as integers).
// A missing file gives the platform's not-found error unchanged.
Result<Json> readPrivateJSON(const std::string& path);

}  // namespace kavlin
