// The one-shot heartbeat request of the liveness checks.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "util/common/heartbeat.h"

namespace quellith::util {

// Sends GET to `url` (a heartbeat route) with a 2-second bound. Fails with
// the transport's error (no query shown), "wrong status code: <n>" for a
// status other than 200, or the decoding error of a body that is not a
// heartbeat message (also logged as "Error occurred unmarshalling the
// response: <cause>").
std::expected<HeartbeatMessage, std::string> Get(std::string_view url);

}  // namespace quellith::util
