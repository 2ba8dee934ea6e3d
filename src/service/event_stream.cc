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
    : redactor_(std::move(secret), std::move(marker)) {}

EventStreamReader::Next EventStreamReader::next(StreamBlock& block) {
  while (!ended_) {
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
