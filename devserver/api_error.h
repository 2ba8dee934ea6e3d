// An error answer of the API: the HTTP status, one of the service's error
// codes and a human-readable message. Optional Retry-After in seconds.
#pragma once

#include <string>

namespace devserver {

struct ApiError {
  int status = 500;
  std::string code;
  std::string message;
  int retryAfter = -1;  // seconds; negative: no Retry-After header
};

inline ApiError apiError(int status, std::string code, std::string message,
                         int retryAfter = -1) {
  ApiError e;
  e.status = status;
  e.code = std::move(code);
  e.message = std::move(message);
  e.retryAfter = retryAfter;
  return e;
}

inline ApiError invalidRequest(std::string message, int status = 400) {
  return apiError(status, "invalid_request", std::move(message));
}

}  // namespace devserver
