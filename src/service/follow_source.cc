/*
 * Adapts the client's single exchanges to the three reads the follow loop makes: an event stream
 * opened per connection, a snapshot once the cursor has expired, and a receipt when a connection
 * ends undecided.
 */
#include "service/follow_source.h"

namespace kavlin {
namespace {

// Owns the open answer, so destroying the feed closes the body before the follower reconnects.
class ResponseFeed final : public EventFeed {
 public:
  explicit ResponseFeed(std::unique_ptr<Response> r) : r_(std::move(r)) {}
  Result<size_t> read(char* buf, size_t n) override { return r_->read(buf, n); }

 private:
  std::unique_ptr<Response> r_;
};

}  // namespace

Result<std::unique_ptr<EventFeed>> ClientFollowSource::open(
    const ContextPtr& ctx, const std::string& after,
    const std::string& requestID) {
  auto stream =
      client_.request(ctx, "GET", eventPath(agentPath_, after, requestID),
                      std::nullopt, /*stream=*/true);
  // Passed on unchanged: the follower reads the APIError's code and status to choose between
  // recovery, another try and giving up.
  if (!stream) return stream.error();
  return std::unique_ptr<EventFeed>(
      std::make_unique<ResponseFeed>(std::move(*stream)));
}

Result<Json> ClientFollowSource::snapshot(const ContextPtr& ctx) {
  return client_.json(ctx, "GET", agentPath_ + "/snapshot");
}

Result<Json> ClientFollowSource::receipt(const ContextPtr& ctx,
                                         const std::string& requestID) {
  // Only the identifier is escaped, "a/b" becoming "a%2Fb"; agentPath_ already is.
  return client_.json(ctx, "GET",
                      agentPath_ + "/requests/" + escapePathSegment(requestID));
}

Result<void> Client::follow(const ContextPtr& ctx, const std::string& agentPath,
                            const std::string& requestID,
                            const std::string& after, FollowSink& sink,
                            Timekeeper& time) const {
  // Borrows this client, which must outlive the blocking call below.
  ClientFollowSource source(*this, agentPath);
  return followEvents(ctx, source, requestID, after, sink, time);
}

}  // namespace kavlin
