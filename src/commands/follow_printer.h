// How `run-now --follow` and `events --follow` show a follow's progress:
// the events' text for a person, or one JSON object per line for a calling
// agent (--jsonl).
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "core/io.h"
#include "service/follower.h"

namespace kavlin {

class FollowPrinter final : public FollowSink {
 public:
  // The most bytes of lines held between writes. Held lines are rewritten
  // for every chunk of a fast stream, so their room stays small enough to
  // stay near the processor (a write of 64 KiB also fills a pipe's usual
  // capacity); a larger room only pushed the stream's bytes out of cache.
  static constexpr size_t kHoldSize = 64 * 1024;

  // Asks once whether `out` is a terminal: a follow may print millions of
  // events, and the answer does not change while it runs.
  FollowPrinter(bool jsonl, Output& out, Output& err)
      : jsonl_(jsonl), terminal_(out.isTerminal()), out_(out), err_(err) {}
  ~FollowPrinter() override { flush(); }

  void message(const FollowedMessage& event) override;
  void cursor(std::string_view cursor) override;
  void snapshot(const Json& snapshot) override;
  void completed(const Json& receipt) override;
  // Events of one chunk of the stream are written in one go: a fast stream
  // then costs one write per chunk instead of one per event, and nothing is
  // held back while the stream is quiet.
  void flush() override;

 private:
  void holdLine(std::string_view line);
  // Text from the service, shown rather than obeyed on a terminal.
  void holdServiceText(std::string_view text);

  bool jsonl_;
  bool terminal_;
  Output& out_;
  Output& err_;
  // Lines held for the next write, in room of a fixed size taken at the
  // first line: a string grown by appends costs a capacity check and a call
  // for every line, and doubles past the flush size.
  std::unique_ptr<char[]> hold_;
  size_t held_ = 0;
};

}  // namespace kavlin
