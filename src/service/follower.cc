#include "service/follower.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "core/canonical_scan.h"
#include "core/id_set.h"
#include "core/redact.h"
#include "service/api_error.h"
#include "service/client.h"
#include "service/event_stream.h"

namespace kavlin {
namespace {

constexpr const char* kRequestFailed = "request failed; read its receipt";
// For a feed read through a buffer of the follower's own.
constexpr size_t kReadChunk = 256 * 1024;
// Between connections a set past this many identifiers is emptied.
constexpr size_t kSeenLimit = 4096;
// Within one connection the set forgets its oldest identifiers past these,
// so a stream of endless distinct identifiers cannot exhaust memory. Four
// times what may be carried from one connection to the next is ample for a
// service that sends each event once per connection, and keeps the set
// small enough to stay near the processor while a fast stream passes: it is
// looked up for every event.
constexpr size_t kSeenWindow = 16384;
constexpr size_t kSeenWindowBytes = 16 * 1024 * 1024;

enum class Outcome { kNone, kCompleted, kFailed };

class Follower {
 public:
  Follower(const ContextPtr& ctx, FollowSource& source, const FollowPlan& plan,
           FollowSink& sink)
      : ctx_(ctx),
        source_(source),
        requestID_(plan.requestID),
        cursor_(plan.after),
        sink_(sink),
        time_(*plan.time),
        redactor_(source.secret(), kCredentialMarker),
        seen_(kSeenWindow, kSeenWindowBytes) {}

  Result<void> run();

 private:
  // One connection: Outcome, or a final error. Ends of the stream that are
  // not failures of the follow (a drop, a line too long) give kNone.
  Result<Outcome> connect();
  Result<Outcome> readBlocks(EventFeed& feed);
  Result<Outcome> dispatch(const StreamBlock& block);
  // The same for a message whose data is already in the writer's own form;
  // nullopt sends it the general way.
  std::optional<Result<Outcome>> dispatchCanonical(std::string_view data);
  Result<Outcome> onMessage(std::string_view eventID,
                            std::optional<std::string_view> requestID,
                            std::optional<std::string_view> type);
  void onCursorEvent(std::string_view data);
  Result<void> recoverSnapshot();
  // What the receipt says: kNone while the request runs or when the
  // receipt cannot be read for a reason that may pass.
  Result<Outcome> checkReceipt();

  Json decodeRedacted(std::string_view data, bool& ok) const;
  // The cursor is mostly an event id inside the piece of the stream being
  // read: it is kept as a view while it lies there and copied once, before
  // the piece goes.
  void setCursor(std::string_view cursor);
  void settleCursor();

  ContextPtr ctx_;
  FollowSource& source_;
  const std::string& requestID_;
  std::string cursor_;
  std::optional<std::string_view> cursorView_;  // newer than cursor_ when set
  FollowSink& sink_;
  Timekeeper& time_;
  Redactor redactor_;
  IdSet seen_;
  // For feeds that cannot hand over their own buffer; left untouched (so
  // costing no memory) by those that can.
  std::unique_ptr<char[]> buf_;
  std::string_view chunk_;  // the piece of the stream being read
};

Result<void> Follower::run() {
  auto wait = std::chrono::milliseconds(500);
  buf_.reset(new char[kReadChunk]);
  while (true) {
    Result<Outcome> got = connect();
    if (got && *got == Outcome::kNone && !requestID_.empty()) {
      got = checkReceipt();
    }
    if (!got) return got.error();
    if (*got == Outcome::kCompleted) return ok();
    if (*got == Outcome::kFailed) return Error(kRequestFailed);
    if (ctx_->done()) return ctx_->err();
    if (!time_.sleepFor(ctx_, wait)) return ctx_->err();
    if (wait < std::chrono::seconds(5)) wait *= 2;
    if (seen_.size() > kSeenLimit) seen_.clear();
  }
}

Result<Outcome> Follower::connect() {
  auto feed = source_.open(ctx_, cursor_, requestID_);
  if (feed) {
    Result<Outcome> got = readBlocks(**feed);
    settleCursor();
    sink_.flush();
    return got;  // the feed closes here, before any reconnection
  }
  const APIError* api = feed.error().api();
  if (!api) return Outcome::kNone;  // unreachable, time limit, context end
  if (api->Code == "cursor_expired") {
    Result<void> recovered = recoverSnapshot();
    if (!recovered) return recovered.error();
    return Outcome::kNone;
  }
  if (retryable(*api)) return Outcome::kNone;
  return feed.error();
}

Result<Outcome> Follower::readBlocks(EventFeed& feed) {
  EventStreamReader reader(source_.secret(), kCredentialMarker);
  Result<Outcome> outcome = Outcome::kNone;
  bool done = false;
  // One piece of the stream, valid only during the call: its whole blocks
  // are dispatched, and what they leave pointing into it (an open block, the
  // cursor) is copied before it goes.
  auto take = [&](std::string_view chunk) {
    chunk_ = chunk;
    reader.feed(chunk);
    // The set looks at its byte bound once for the chunk's ids, which come
    // from its bytes (any past that are looked at one by one).
    seen_.expect(chunk.size());
    while (!done) {
      StreamBlock block;
      const EventStreamReader::Next next = reader.next(block);
      if (next == EventStreamReader::Next::kNeedMore) break;
      if (next == EventStreamReader::Next::kEnd) {
        done = true;
      } else if (Result<Outcome> got = dispatch(block);
                 !got || *got != Outcome::kNone) {
        outcome = std::move(got);
        done = true;
      }
    }
    settleCursor();
    chunk_ = {};
    return !done;
  };
  while (true) {
    Result<size_t> n = feed.readEach(take, buf_.get(), kReadChunk);
    sink_.flush();
    if (done) return outcome;
    // A drop, the exchange's time limit or the context's end: the caller
    // reads the receipt and decides.
    if (!n || *n == 0) return Outcome::kNone;
  }
}

// Decodes data already redacted as text. A JSON escape can spell the
// credential without containing it, so the decoded strings are redacted too;
// without any escape, an ASCII credential in a decoded string would have been
// in the text as well, and that walk is saved.
Json Follower::decodeRedacted(std::string_view data, bool& ok) const {
  Result<Json> v = decodeJSON(data);
  ok = v.has_value();
  if (!ok) return Json();
  redactor_.decoded(*v, data.find('\\') != std::string_view::npos);
  return std::move(v).value();
}

Result<Outcome> Follower::dispatch(const StreamBlock& block) {
  if (block.event == "cursor") {
    onCursorEvent(block.data);
    return Outcome::kNone;
  }
  if (block.event != "message") return Outcome::kNone;

  if (auto fast = dispatchCanonical(block.data)) return *fast;

  // Otherwise the event is written again without building its value; its
  // decoded strings are redacted as decodeRedacted's are.
  JsonText::Redaction redaction;
  const std::string& secret = source_.secret();
  if (!secret.empty() && (!redactor_.asciiSecret() ||
                          block.data.find('\\') != std::string_view::npos)) {
    redaction = {secret, kCredentialMarker};
  }
  Result<JsonText> event =
      JsonText::read(std::string(block.data), std::move(redaction));
  if (!event || !(event->kind() == Json::Kind::kObject ||
                  event->kind() == Json::Kind::kNull)) {
    return Error("invalid event stream");
  }
  std::optional<std::string> m[4];  // event_id, request_id, text, type
  event->strings({"event_id", "request_id", "text", "type"}, m);
  if (!m[0] || m[0]->empty()) return Error("event stream has no cursor");
  const std::string& eventID = *m[0];
  if (seen_.insert(eventID)) {
    FollowedMessage message;
    message.id = eventID;
    if (m[2]) message.text = *m[2];
    message.decoded = &*event;
    sink_.message(message);
  }
  auto view = [](const std::optional<std::string>& v) {
    return v ? std::optional<std::string_view>(*v) : std::nullopt;
  };
  return onMessage(eventID, view(m[1]), view(m[3]));
}

std::optional<Result<Outcome>> Follower::dispatchCanonical(
    std::string_view data) {
  // Without any escape, the decoded strings are the text's own bytes, which
  // were redacted already (an ASCII credential cannot hide in them).
  if (!redactor_.asciiSecret()) return std::nullopt;
  std::optional<std::string_view> m[4];  // event_id, request_id, text, type
  if (!scanCanonicalObject(data, {"event_id", "request_id", "text", "type"},
                           m)) {
    return std::nullopt;
  }
  if (!m[0] || m[0]->empty()) return Error("event stream has no cursor");
  if (seen_.insert(*m[0])) {
    sink_.message(FollowedMessage{*m[0], m[2], data, nullptr});
  }
  return onMessage(*m[0], m[1], m[3]);
}

Result<Outcome> Follower::onMessage(std::string_view eventID,
                                    std::optional<std::string_view> requestID,
                                    std::optional<std::string_view> type) {
  // Most events end nothing: their type, a short word, is looked at before
  // the request's id.
  Outcome outcome = Outcome::kNone;
  if (type == "reply") outcome = Outcome::kCompleted;
  if (type == "failed") outcome = Outcome::kFailed;
  if (outcome != Outcome::kNone &&
      (requestID_.empty() || !requestID || *requestID != requestID_)) {
    outcome = Outcome::kNone;
  }
  setCursor(eventID);
  return outcome;
}

void Follower::setCursor(std::string_view cursor) {
  const std::less<const char*> before;
  const char* start = chunk_.data();
  if (start && !before(cursor.data(), start) &&
      !before(start + chunk_.size(), cursor.data() + cursor.size())) {
    cursorView_ = cursor;
    return;
  }
  cursorView_.reset();
  cursor_.assign(cursor);
}

void Follower::settleCursor() {
  if (!cursorView_) return;
  cursor_.assign(*cursorView_);
  cursorView_.reset();
}

void Follower::onCursorEvent(std::string_view data) {
  bool decoded;
  Json v = decodeRedacted(data, decoded);
  if (!decoded || !(v.isObject() || v.isNull())) return;
  for (const JsonMember& m : v.members()) {
    if (!m.value.isString()) return;
  }
  cursorView_.reset();
  cursor_ = getString(v, "cursor");
  sink_.cursor(cursor_);
}

Result<void> Follower::recoverSnapshot() {
  Result<Json> snap = source_.snapshot(ctx_);
  if (!snap) {
    const APIError* api = snap.error().api();
    if (api && !retryable(*api)) return snap.error();
    return ok();  // keep the cursor and try again after the pause
  }
  cursorView_.reset();
  cursor_ = getString(*snap, "cursor");
  sink_.snapshot(*snap);
  return ok();
}

Result<Outcome> Follower::checkReceipt() {
  Result<Json> receipt = source_.receipt(ctx_, requestID_);
  if (!receipt) {
    const APIError* api = receipt.error().api();
    // Only a final refusal of the request itself ends the follow; any
    // other failure to read the receipt is tried again later.
    if (api && api->Status >= 400 && api->Status <= 499 && !retryable(*api)) {
      return receipt.error();
    }
    return Outcome::kNone;
  }
  const Json* request = getMember(*receipt, "request");
  if (!request || !request->isObject()) return Outcome::kNone;
  std::string state = getString(*request, "state");
  if (state == "failed") return Outcome::kFailed;
  if (state != "completed") return Outcome::kNone;
  sink_.completed(*receipt);
  return Outcome::kCompleted;
}

}  // namespace

Result<void> followEvents(const ContextPtr& ctx, FollowSource& source,
                          const FollowPlan& plan, FollowSink& sink) {
  return Follower(ctx, source, plan, sink).run();
}

}  // namespace kavlin
