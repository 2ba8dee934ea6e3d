// Byte streams handed to Run: the real standard streams in the program, and
// in-memory ones in tests.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/result.h"

namespace kavlin {

class Output {
 public:
  virtual ~Output() = default;
  // One call is one write; failures are ignored by design.
  virtual void write(std::string_view bytes) = 0;
  // True when the bytes reach a terminal or console, where control
  // characters would act rather than show.
  virtual bool isTerminal() const { return false; }
};

class Input {
 public:
  virtual ~Input() = default;
  // Returns the number of bytes read; 0 means end of input.
  virtual Result<size_t> read(char* buf, size_t n) = 0;
  // True when the input is an interactive console.
  virtual bool isConsole() { return false; }
  // True when the input is a terminal that shows what is typed and whose
  // echo the program cannot turn off (an MSYS or Cygwin terminal's pipe).
  virtual bool showsTyping() { return false; }
  // One line read from the console with echo off (console inputs only).
  virtual Result<std::string> readHiddenLine() {
    return Error("could not read credential");
  }
};

class StringOutput final : public Output {
 public:
  void write(std::string_view bytes) override { data.append(bytes); }
  bool isTerminal() const override { return terminal; }
  std::string data;
  bool terminal = false;  // what isTerminal answers
};

class StringInput final : public Input {
 public:
  explicit StringInput(std::string d) : data_(std::move(d)) {}
  Result<size_t> read(char* buf, size_t n) override {
    size_t k = std::min(n, data_.size() - pos_);
    data_.copy(buf, k, pos_);
    pos_ += k;
    return k;
  }

 private:
  std::string data_;
  size_t pos_ = 0;
};

}  // namespace kavlin
