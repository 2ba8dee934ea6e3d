#include "service/event_stream.h"

#include <cstring>

#include "core/text.h"

namespace kavlin {

LineReader::LineReader() { partial_.reserve(4096); }

void LineReader::feed(std::string_view chunk) { rest_ = chunk; }

LineReader::Next LineReader::next(std::string_view& line) {
  if (tooLong_) return Next::kTooLong;
  if (partialGiven_) {
    partial_.clear();
    partialGiven_ = false;
  }
  const char* nl = rest_.empty() ? nullptr
                                 : static_cast<const char*>(std::memchr(
                                       rest_.data(), '\n', rest_.size()));
  size_t n = nl ? static_cast<size_t>(nl - rest_.data()) : rest_.size();
  // The line and its LF must fit in kMaxStreamLine bytes, so a line still
  // open at kMaxStreamLine bytes can never fit.
  if (partial_.size() + n >= kMaxStreamLine) {
    tooLong_ = true;
    rest_ = {};
    std::string().swap(partial_);
    return Next::kTooLong;
  }
  if (!nl) {
    partial_.append(rest_);
    rest_ = {};
    return Next::kNeedMore;
  }
  if (partial_.empty()) {
    line = rest_.substr(0, n);
  } else {
    partial_.append(rest_.data(), n);
    line = partial_;
    partialGiven_ = true;
  }
  rest_.remove_prefix(n + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return Next::kLine;
}

size_t LineReader::messageBlock(std::string_view& dataLine) const {
  static constexpr std::string_view kHead = "event: message\ndata:";
  if (!partial_.empty() || tooLong_ || !rest_.starts_with(kHead)) return 0;
  const size_t from = kHead.size() - 5;  // the data line's start
  const char* nl = static_cast<const char*>(
      std::memchr(rest_.data() + from, '\n', rest_.size() - from));
  if (!nl) return 0;
  const size_t end = static_cast<size_t>(nl - rest_.data());
  // The empty line is the byte after the data line's LF; a CR before either
  // LF, or a line too long, is next()'s to handle.
  if (end + 1 >= rest_.size() || rest_[end + 1] != '\n' ||
      rest_[end - 1] == '\r' || end - from >= kMaxStreamLine) {
    return 0;
  }
  dataLine = rest_.substr(from, end - from);
  return end + 2;
}

BlockParser::Step BlockParser::line(std::string_view line, bool stable) {
  if (finished_) reset();
  if (line.empty()) {
    if (named_) {
      finished_ = true;
      return Step::kBlock;
    }
    reset();
    return Step::kNone;
  }
  if (line.starts_with("event:")) {
    event_.assign(trimSpace(line.substr(6)));
    named_ = true;
  } else if (line.starts_with("data:")) {
    std::string_view piece = trimSpace(line.substr(5));
    const size_t held = viewed_ ? view_.size() : data_.size();
    if (held + piece.size() > kMaxBlockData) return Step::kTooLarge;
    if (dataLines_ == 0 && stable) {
      view_ = piece;
      viewed_ = true;
    } else {
      pin();
      data_.append(piece);
    }
    ++dataLines_;
  }
  return Step::kNone;
}

void BlockParser::pin() {
  if (!viewed_ || finished_) return;
  data_.assign(view_);
  viewed_ = false;
}

void BlockParser::reset() {
  event_.clear();
  viewed_ = false;
  named_ = false;
  finished_ = false;
  dataLines_ = 0;
  // One huge block should not pin its memory for the rest of the stream.
  if (data_.capacity() > (size_t{1} << 20)) {
    std::string().swap(data_);
  } else {
    data_.clear();
  }
}

EventStreamReader::EventStreamReader(std::string secret, std::string marker)
    : redactor_(std::move(secret), std::move(marker)) {
  const std::string_view line = "event: message";
  messageLineKept_ = redactor_.text(line, line_).data() == line.data();
}

EventStreamReader::Next EventStreamReader::next(StreamBlock& block) {
  while (!ended_) {
    // The common block at once (LineReader::messageBlock). Every other
    // form, and a block whose data line the redaction changes, falls back to
    // the general path below, LineReader::next and BlockParser::line, which
    // gives the same block.
    std::string_view dataLine;
    if (messageLineKept_ && blocks_.between()) {
      if (const size_t n = lines_.messageBlock(dataLine);
          n != 0 && redactor_.text(dataLine, line_).data() == dataLine.data()) {
        lines_.skip(n);
        // Past the space that usually follows the field name, trimSpace
        // mostly finds nothing to trim.
        std::string_view data = dataLine.substr(5);
        if (data.starts_with(' ')) data.remove_prefix(1);
        block = {"message", trimSpace(data)};
        return Next::kBlock;
      }
    }
    std::string_view line;
    switch (lines_.next(line)) {
      case LineReader::Next::kNeedMore:
        blocks_.pin();  // the chunk under the open block is about to go
        return Next::kNeedMore;
      case LineReader::Next::kTooLong:
        ended_ = true;
        continue;
      case LineReader::Next::kLine:
        break;
    }
    const std::string_view raw = line;
    line = redactor_.text(line, line_);
    // A redacted line lives in line_, which the next line overwrites.
    const bool stable = lines_.lineInChunk() && line.data() == raw.data();
    switch (blocks_.line(line, stable)) {
      case BlockParser::Step::kNone:
        continue;
      case BlockParser::Step::kTooLarge:
        ended_ = true;
        continue;
      case BlockParser::Step::kBlock:
        block = blocks_.block();
        // Each line was redacted already; only a joint between two lines
        // can hold a secret that no single line held.
        if (blocks_.joined()) block.data = redactor_.text(block.data, data_);
        return Next::kBlock;
    }
  }
  return Next::kEnd;
}

}  // namespace kavlin
