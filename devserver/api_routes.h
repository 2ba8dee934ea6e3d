// The JSON API under /api/v1: credentials, agents, Run Now, receipts, the
// event feed and the device login endpoints.
#pragma once

#include <httplib.h>

#include <string>

#include "chaos.h"
#include "state.h"

namespace devserver {

struct ApiContext {
  State& state;
  Chaos& chaos;
  // Where device links point: the public origin, or "http://127.0.0.1:PORT".
  std::string origin;
  Millis keepAlive;
};

// Answers one request whose path starts with /api/. Never throws for bad
// input: every refusal is an error object with its status.
void handleApi(ApiContext& ctx, const httplib::Request& req,
               httplib::Response& res);

}  // namespace devserver
