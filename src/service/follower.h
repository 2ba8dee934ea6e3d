// The follower: watches an agent's event stream until one request ends,
// resuming from the last cursor after every interruption, recovering from an
// expired cursor through the snapshot, and reading the request's receipt
// between connections so that a missed final event is still noticed. It
// prints nothing: what it finds goes to a sink, and what it reads comes from
// a source, so both can be scripted.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/context.h"
#include "core/json.h"
#include "core/json_text.h"
#include "core/result.h"

namespace kavlin {

// A message event the follow has not handed out before.
struct FollowedMessage {
  std::string_view id;
  // Its `text` member, when that is text.
  std::optional<std::string_view> text;
  // The whole event as one compact JSON text without a line end, exactly as
  // the JSON writer would write it, when the service sent it in that form;
  // otherwise empty, and `decoded` holds the event, to be written again.
  std::string_view encoded;
  const JsonText* decoded = nullptr;
};

// Receives what a follow finds, in the order it finds it.
class FollowSink {
 public:
  virtual ~FollowSink() = default;
  virtual void message(const FollowedMessage& event) = 0;
  // A well-formed cursor event set the cursor (possibly to empty).
  virtual void cursor(std::string_view cursor) = 0;
  // An expired cursor was replaced by the snapshot's.
  virtual void snapshot(const Json& snapshot) = 0;
  // The receipt says the request completed.
  virtual void completed(const Json& receipt) = 0;
  // The follower is about to wait for the stream: what the sink holds back
  // should go out now.
  virtual void flush() {}
};

// One open connection to the event stream; closed when destroyed.
class EventFeed {
 public:
  virtual ~EventFeed() = default;
  // Up to n bytes; 0 at the end; an error on a drop, the time limit or the
  // context's end.
  virtual Result<size_t> read(char* buf, size_t n) = 0;
  // The same bytes handed to `take` piece by piece, each valid only during
  // the call, straight from the connection's buffer where it can; by
  // default read() into `buf` (n bytes). Once `take` returns false, the rest
  // of this call's bytes are dropped.
  using Take = std::function<bool(std::string_view)>;
  virtual Result<size_t> readEach(const Take& take, char* buf, size_t n) {
    Result<size_t> got = read(buf, n);
    if (got && *got > 0) take(std::string_view(buf, *got));
    return got;
  }
};

// Where a follow reads from. Errors are those of the service client: an
// APIError for an answer of the service, any other error for the rest.
class FollowSource {
 public:
  virtual ~FollowSource() = default;
  // The stream from `after` (from the start when empty), for `requestID`
  // (all requests when empty).
  virtual Result<std::unique_ptr<EventFeed>> open(
      const ContextPtr& ctx, const std::string& after,
      const std::string& requestID) = 0;
  virtual Result<Json> snapshot(const ContextPtr& ctx) = 0;
  virtual Result<Json> receipt(const ContextPtr& ctx,
                               const std::string& requestID) = 0;
  // Text that must never reach the sink (the credential); may be empty.
  virtual const std::string& secret() const = 0;
};

// Where a follow starts and what ends it.
struct FollowPlan {
  // The request whose end ends the follow; empty follows every request
  // until the context or a final error ends it.
  std::string requestID;
  std::string after;  // the cursor to start from; empty for the start
  // Pauses between connections are taken on it.
  Timekeeper* time = &realTime();
};

// Follows until the planned request ends: success when it completed,
// "request failed; read its receipt" when it failed, a final error of the
// service or the stream, or the context's error.
Result<void> followEvents(const ContextPtr& ctx, FollowSource& source,
                          const FollowPlan& plan, FollowSink& sink);

}  // namespace kavlin
