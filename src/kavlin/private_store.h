// Private files: written atomically through a temporary file, readable only
// by the user, and only ever a plain regular file.
#pragma once

#include <string>

#include "kavlin/json.h"
#include "kavlin/result.h"

namespace kavlin {

// On success the target holds exactly the record's JSON and is private; on
// failure it holds its previous content and no temporary file remains.
Result<void> savePrivateJSON(const std::string& path, const JsonRecord& value);

// Decodes a private file of at most 16384 bytes (integers kept as integers).
// A missing file gives the platform's not-found error unchanged.
Result<Json> readPrivateJSON(const std::string& path);

}  // namespace kavlin
