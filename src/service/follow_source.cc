/*
 * Forwards the follower's requests to the api functions, using one borrowed client and one agent
 * id, and wraps an opened stream so that it can be read as an EventFeed.
 */
#include "service/follow_source.h"

#include "service/api.h"

namespace kavlin {
namespace {

class ResponseFeed final : public EventFeed {
 public:
  explicit ResponseFeed(std::unique_ptr<Response> r) : r_(std::move(r)) {}
  Result<size_t> read(char* buf, size_t n) override { return r_->read(buf, n); }
  Result<size_t> readEach(const Take& take, char* buf, size_t n) override {
    return r_->readEach(take, buf, n);
  }

 private:
  // Owns the open answer and with it the exchange's context, so the time limit still applies to
  // reads after open() returns; destroying the feed closes the body.
  std::unique_ptr<Response> r_;
};

}  // namespace

Result<std::unique_ptr<EventFeed>> ClientFollowSource::open(
    const ContextPtr& ctx, const std::string& after,
    const std::string& requestID) {
  auto stream = api::eventStream(ctx, client_, {agentID_, after, requestID});
  if (!stream) return stream.error();
  return std::unique_ptr<EventFeed>(
      std::make_unique<ResponseFeed>(std::move(*stream)));
}

// client_ is a reference, so the Client must outlive this source.
Result<Json> ClientFollowSource::snapshot(const ContextPtr& ctx) {
  return api::snapshot(ctx, client_, agentID_);
}

Result<Json> ClientFollowSource::receipt(const ContextPtr& ctx,
                                         const std::string& requestID) {
  return api::receipt(ctx, client_, agentID_, requestID);
}

}  // namespace kavlin
