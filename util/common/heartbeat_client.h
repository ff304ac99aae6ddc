// The one-shot heartbeat request of the liveness checks.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "util/common/heartbeat.h"
#include "util/result/result.h"

namespace quellith::util {

// The whole deadline of one heartbeat request.
inline constexpr std::chrono::seconds kHeartbeatTimeout{2};
// A heartbeat reply is a few dozen bytes; anything near this is not one.
inline constexpr std::size_t kMaxHeartbeatBytes = 64 * 1024;

// Sends GET to `url` (a heartbeat route); the call ends within
// kHeartbeatTimeout whatever the peer does. Fails with the transport's error
// (no query shown; "call timed out after 2s" at the deadline, "reply body
// larger than 65536 bytes refused"), "wrong status code: <n>" for a status
// other than 200, or the decoding error of a body that is not a heartbeat
// message (also logged as "Error occurred unmarshalling the response:
// <cause>").
Result<HeartbeatMessage> Get(std::string_view url);

}  // namespace quellith::util
