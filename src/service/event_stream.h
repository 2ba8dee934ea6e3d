// The agent's event stream, read incrementally: bytes in, lines out, blocks
// out. Pure (no I/O), so it is tested on strings; the follower feeds it what
// the connection delivers, one chunk at a time, and never holds the stream
// whole.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/redact.h"

namespace kavlin {

// A line must fit, with its line end, in this many bytes.
inline constexpr size_t kMaxStreamLine = 262144;
// The joined data of one block may not exceed this many bytes, so a stream
// of endless data lines without an empty line cannot exhaust memory.
inline constexpr size_t kMaxBlockData = 16777216;

// Splits chunks into lines ending in LF; a CR directly before the LF is
// dropped, a lone CR stays in the line. Lines that lie inside one chunk are
// handed out without copying; only a line that spans chunks is gathered.
class LineReader {
 public:
  enum class Next { kLine, kNeedMore, kTooLong };

  LineReader();
  // Hands over the next chunk, after next() asked for more. The bytes must
  // stay valid until next() asks again.
  void feed(std::string_view chunk);
  // The next complete line without its line end, valid until the next call.
  // kTooLong is final: the stream cannot be read on.
  Next next(std::string_view& line);
  // Whether the last line lies in the chunk itself, and so stays valid
  // until next() asks for more, rather than only until the next call.
  bool lineInChunk() const { return !partialGiven_; }
  // The stream's common block, `event: message`, one `data:` line and the
  // empty line, each ending in a bare LF, when it lies whole at the start of
  // what is left of the chunk: its data line (with the `data:` field name)
  // and the bytes the block takes, which skip() then passes. 0 otherwise:
  // any other form, or a block that is not whole, is read line by line by
  // next().
  size_t messageBlock(std::string_view& dataLine) const;
  void skip(size_t n) { rest_.remove_prefix(n); }

 private:
  std::string_view rest_;  // unread part of the current chunk
  std::string partial_;    // the start of a line that spans chunks
  bool partialGiven_ = false;
  bool tooLong_ = false;
};

struct StreamBlock {
  std::string_view event;  // from the block's last "event:" line
  std::string_view data;
};

// Builds blocks from lines: "event:" names the block, "data:" lines are
// trimmed and joined with nothing between them, an empty line ends it. A
// block without an "event:" line is dropped; other lines are ignored.
class BlockParser {
 public:
  enum class Step { kNone, kBlock, kTooLarge };

  // At kBlock, block() holds the finished block until the next call.
  // kTooLarge: the block's data passed kMaxBlockData. A `stable` line stays
  // valid until pin() is called, so a block's only data line is kept as a
  // view rather than copied.
  Step line(std::string_view line, bool stable = false);
  StreamBlock block() const {
    return {event_, viewed_ ? view_ : std::string_view(data_)};
  }
  // Whether the block's data was joined from more than one data line.
  bool joined() const { return dataLines_ > 1; }
  // Copies a block still open that holds its data as a view, before the
  // bytes under the view go away.
  void pin();
  // No block is open: the lines given so far, if any, ended in an empty
  // line, so a next block read around the parser (EventStreamReader's
  // fast path) is the same as one read through it.
  bool between() const { return finished_ || (!named_ && dataLines_ == 0); }

 private:
  void reset();

  std::string event_;
  std::string data_;
  std::string_view view_;  // the data, while viewed_
  bool viewed_ = false;
  size_t dataLines_ = 0;
  bool named_ = false;
  bool finished_ = false;
};

// Lines and blocks together, with `secret` replaced by `marker` in every line
// before it is parsed and again in each block's joined data (the service may
// split a secret across two data lines).
class EventStreamReader {
 public:
  enum class Next { kBlock, kNeedMore, kEnd };

  EventStreamReader(std::string secret, std::string marker);
  void feed(std::string_view chunk) { lines_.feed(chunk); }
  // kBlock: `block` holds a named block, valid until the next call.
  // kEnd: a line or a block was too large; the connection is to be closed.
  Next next(StreamBlock& block);

 private:
  LineReader lines_;
  BlockParser blocks_;
  Redactor redactor_;
  std::string line_;  // a redacted line
  std::string data_;  // redacted joined data
  // Whether the line "event: message" comes through redaction as it is; the
  // fast path for message blocks relies on it.
  bool messageLineKept_;
  bool ended_ = false;
};

}  // namespace kavlin
