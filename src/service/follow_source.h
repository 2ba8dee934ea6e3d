// The follower's source behind the service client: the agent's event stream,
// snapshot and request receipts over HTTP.
#pragma once

#include <string>

#include "service/client.h"
#include "service/follower.h"

namespace kavlin {

class ClientFollowSource final : public FollowSource {
 public:
  ClientFollowSource(const Client& client, std::string agentID)
      : client_(client), agentID_(std::move(agentID)) {}

  Result<std::unique_ptr<EventFeed>> open(
      const ContextPtr& ctx, const std::string& after,
      const std::string& requestID) override;
  Result<Json> snapshot(const ContextPtr& ctx) override;
  Result<Json> receipt(const ContextPtr& ctx,
                       const std::string& requestID) override;
  const std::string& secret() const override { return client_.Token; }

 private:
  const Client& client_;
  std::string agentID_;
};

}  // namespace kavlin
