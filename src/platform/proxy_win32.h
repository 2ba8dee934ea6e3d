// The Windows transport's choice of proxy for a request: the environment's
// variables (core/proxy.h), else the current user's system settings, which
// may send the question to an automatic-configuration script.
#pragma once

// clang-format off
#include "platform/win32_util.h"
// clang-format on

#include <optional>
#include <variant>
#include <vector>

#include "core/context.h"
#include "core/proxy.h"
#include "core/request_url.h"
#include "platform/http.h"

namespace platform {

struct ProxyRoutes {
  // Tried in order; never empty. A direct route means no proxy.
  std::vector<kavlin::ProxyRoute> routes;
  // Chosen from the system's settings rather than from a variable: only
  // such a proxy may be answered with the user's Windows sign-in.
  bool fromSystem = false;
};

// The routes for `target`. A script's answer is waited for until `cancel`
// is set or `until` passes (nullopt: no bound), whichever comes first; the
// question itself goes on and its answer serves later requests.
std::variant<ProxyRoutes, HttpError> chooseRoutes(
    const kavlin::RequestURL& target, HANDLE cancel,
    std::optional<kavlin::Clock::time_point> until);

}  // namespace platform
