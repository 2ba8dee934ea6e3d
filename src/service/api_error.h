// The service's error answers: how a non-2xx answer becomes an APIError, and
// which of them are worth another try.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/result.h"

namespace kavlin {

// The APIError of a non-2xx answer with status `status`, from the first
// bytes of its body (at most 64 KiB are passed; cut off or malformed bodies
// give no code) and its first Retry-After value.
APIError decodeAPIError(int64_t status, std::string bodyHead,
                        const std::optional<std::string>& retryAfter);

// 408, 429 and 5xx: an answer that may change when asked again. Every
// other answer is final.
bool retryable(const APIError& e);

// The service's code when on the allow-list, else "http_<status>".
std::string safeAPIErrorCode(const std::string& code, int64_t status);
// The standard reason phrase, or empty.
std::string reasonPhrase(int64_t status);

}  // namespace kavlin
