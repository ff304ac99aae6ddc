// What the leader accepts of the join and leave actions a member serves.
// A member's table is written by its own routes and by the leader's pushes,
// but whatever answers on a member's address may serve anything: a row
// without a version, a version from a clock that runs a day ahead, or
// addresses that no request could name. Such a row must neither move the
// point from which the leader fetches nor become a member anywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pkg/api/v1/types.h"
#include "pkg/networking/wire.h"
#include "util/result/result.h"

namespace quellith::networking {

// As many nodes as one request to the join and leave routes may name.
inline constexpr size_t kMaxNodesPerAction = 256;

// The versions (Unix milliseconds, both ends included) the leader accepts
// of one member in one cycle: from the version it asked the member for up
// to the leader's own clock.
struct VersionWindow {
  int64_t from = 0;
  int64_t until = 0;
};

// The member entries of an action, one per node it names (IP, node type,
// last_version = the action's version, last_action = its kind, user = its
// creator), when the action is sound: a version inside `window`, the kind
// 0 (add) or 1 (delete), a "nodes" text holding at most kMaxNodesPerAction
// nodes, each with an address and a type ("server" or "end-side") that the
// routes accept of a request. Otherwise fails with why, a short text
// whatever the row holds ("Unknown action type." for another kind;
// "convert string to nodes failed, <cause>" for an unreadable "nodes").
Result<std::vector<v1::NodeCommon>> CheckedEntries(const ActionRecord& action,
                                                   const VersionWindow& window);

// The current time in Unix milliseconds.
int64_t NowMillis();

}  // namespace quellith::networking
