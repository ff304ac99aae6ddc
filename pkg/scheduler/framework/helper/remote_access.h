// The administrator token with which a plugin reaches another API server.
#pragma once

#include <functional>
#include <string>

#include "pkg/scheduler/framework/placement_state.h"
#include "util/result/result.h"

namespace quellith::scheduler::helper {

// The token of the API server at `ip` from the cycle's store (one fetch per
// server per cycle), not copied: it lives as long as the store. Fails with
// the fetch's error, "the server gave an empty token", or "no
// administrator tokens in this cycle" when the placement has no store or
// no clients.
Result<std::reference_wrapper<const std::string>> AdminTokenFor(
    const framework::RemoteAccess& remote, const std::string& ip);

}  // namespace quellith::scheduler::helper
