// Errors as values for the stand-in: a Result<T, E> holds either the value or
// the error, never both, and nothing throws across our own interfaces.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace devserver {

// A local failure (options, files, start-up): the text main() prints.
struct Failure {
  std::string message;
};

template <class T, class E = Failure>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(E error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const E& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, E> v_;
};

struct Ok {};

template <class E = Failure>
using Status = Result<Ok, E>;

}  // namespace devserver
