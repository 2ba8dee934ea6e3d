// Errors as values: every helper returns Result<T>, never throws across our
// own interfaces.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

namespace kavlin {

// The error value of every non-2xx answer from the service.
struct APIError {
  int64_t Status = 0;
  std::string Code;
  std::string Message;
  std::chrono::seconds RetryAfter{0};

  // Code + ": " + Message, the line a command prints.
  std::string Error() const { return Code + ": " + Message; }
};

class Error {
 public:
  enum class Kind { kPlain, kPlatform, kNotFound, kAPI, kCanceled, kDeadline };

  Error() = default;
  explicit Error(std::string message)
      : kind_(Kind::kPlain), message_(std::move(message)) {}

  // A platform failure keeps its system code; its text is printed unchanged.
  static Error platform(std::string message, std::error_code code,
                        bool notFound) {
    Error e(std::move(message));
    e.kind_ = notFound ? Kind::kNotFound : Kind::kPlatform;
    e.code_ = code;
    return e;
  }
  static Error api(APIError a) {
    Error e(a.Error());
    e.kind_ = Kind::kAPI;
    e.api_ = std::make_shared<const APIError>(std::move(a));
    return e;
  }
  static Error canceled() {
    Error e("context canceled");
    e.kind_ = Kind::kCanceled;
    return e;
  }
  static Error deadlineExceeded() {
    Error e("context deadline exceeded");
    e.kind_ = Kind::kDeadline;
    return e;
  }

  const std::string& message() const { return message_; }
  Kind kind() const { return kind_; }
  std::error_code code() const { return code_; }
  bool isNotFound() const { return kind_ == Kind::kNotFound; }
  // The service error, or null when this error did not come from an answer.
  const APIError* api() const { return api_.get(); }

 private:
  Kind kind_ = Kind::kPlain;
  std::string message_;
  std::error_code code_;
  // Shared, not optional: copies stay cheap and GCC's flow analysis quiet.
  std::shared_ptr<const APIError> api_;
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : e_(std::move(error)) {}

  bool has_value() const { return !e_.has_value(); }
  explicit operator bool() const { return has_value(); }
  const Error& error() const { return *e_; }

 private:
  std::optional<Error> e_;
};

inline Result<void> ok() { return {}; }

}  // namespace kavlin
