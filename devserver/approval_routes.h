// The browser side of the device login: /device shows the code form and the
// confirmation page and takes the decision, /device.css styles them.
#pragma once

#include <httplib.h>

#include <string>

#include "state.h"

namespace devserver {

void handleApprovalPage(State& state, const std::string& origin,
                        const httplib::Request& req, httplib::Response& res);

}  // namespace devserver
