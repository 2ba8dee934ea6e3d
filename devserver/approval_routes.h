// The browser side of the device login: /device shows the code form and the
// confirmation page and takes the decision, /device.css styles them.
#pragma once

#include <httplib.h>

#include <string>
#include <vector>

#include "state.h"

namespace devserver {

// `origins`: the origins a form post may name as its sender (the page's
// own, under each name it is served at).
void handleApprovalPage(State& state, const std::vector<std::string>& origins,
                        const httplib::Request& req, httplib::Response& res);

}  // namespace devserver
