/*
 * Collects output lines in one fixed buffer and writes them together when flush is called or room
 * runs out. Whatever bypasses the buffer flushes it first, which keeps the output in event order.
 * In text mode, events without text and cursors print nothing.
 */
#include "commands/follow_printer.h"

#include <cstring>

#include "core/terminal_text.h"

namespace kavlin {
namespace {

constexpr const char* kSnapshotNotice =
    "Event cursor expired; snapshot recovered. Some earlier progress may be "
    "unavailable.\n";
}  // namespace

void FollowPrinter::holdLine(std::string_view line) {
  // A large line goes out as it is rather than through a copy.
  if (line.size() >= kHoldSize) {
    flush();
    out_.write(line);
    out_.write("\n");
    return;
  }
  // The extra byte is the line feed. With 65000 bytes held, a line of 535 just fills the 65536,
  // while one of 536 flushes first; after a flush any line that gets here fits.
  if (held_ + line.size() + 1 > kHoldSize) flush();
  if (!hold_) hold_.reset(new char[kHoldSize]);
  std::memcpy(hold_.get() + held_, line.data(), line.size());
  held_ += line.size();
  hold_[held_++] = '\n';
}

void FollowPrinter::holdServiceText(std::string_view text) {
  if (terminal_) {
    holdLine(escapeForTerminal(text));
  } else {
    holdLine(text);
  }
}

void FollowPrinter::flush() {
  if (held_ == 0) return;
  out_.write(std::string_view(hold_.get(), held_));
  held_ = 0;
}

void FollowPrinter::message(const FollowedMessage& event) {
  if (!jsonl_) {
    if (event.text && !event.text->empty()) holdServiceText(*event.text);
  } else if (event.decoded && event.decoded->textSize() < kHoldSize) {
    holdLine(event.decoded->encode());
  } else if (event.decoded) {
    // A large event is written in pieces, never held whole as text.
    flush();
    event.decoded->writeLine(out_);
  } else {
    holdLine(event.encoded);
  }
}

void FollowPrinter::cursor(std::string_view cursor) {
  if (!jsonl_) return;
  holdLine(
      encodeJSON(Json{{"cursor", std::string(cursor)}, {"type", "cursor"}}));
}

void FollowPrinter::snapshot(const Json& snapshot) {
  // The notice goes to the other stream, so earlier progress must be written out before it.
  flush();
  err_.write(kSnapshotNotice);
  if (jsonl_) {
    JsonSink sink(out_);
    sink.append("{\"snapshot\":");
    writeJSON(sink, snapshot);
    sink.append(",\"type\":\"snapshot\"}\n");
  }
}

void FollowPrinter::completed(const Json& receipt) {
  flush();
  if (jsonl_) {
    writeJSONLine(out_, receipt);
    return;
  }
  const Json* request = getMember(receipt, "request");
  const Json* reply = request ? getMember(*request, "reply") : nullptr;
  // A receipt without a request or reply is printed as the text of an empty Json value.
  std::string text = plainText(reply ? *reply : Json()) + "\n";
  out_.write(terminal_ ? escapeForTerminal(text) : text);
}

}  // namespace kavlin
