// How long an event stream may stay silent, not one byte arriving, before
// the follower takes it for a dead connection and resumes from its cursor.
// A connection can die without a word (a server reboot, a middlebox that
// forgot it, a link down longer than a frontend's send limit); without this
// limit the follower would sit on it until the exchange limit.
#pragma once

#include <chrono>

namespace kavlin {

// 45 seconds in the program as shipped: well above the keep-alive interval
// of a service that sends comments while a stream is quiet. A build setting
// (KAVLIN_SILENCE_LIMIT_SECONDS) so that the tests can build a copy with a
// limit of a few seconds.
std::chrono::seconds streamSilenceLimit();

}  // namespace kavlin
