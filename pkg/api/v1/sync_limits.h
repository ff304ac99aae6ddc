// What one sync request ("<collection>/sync") may carry: the bound on the
// rows one request makes a server write, which the senders respect by
// splitting a longer list into several requests.
#pragma once

#include <cstddef>

#include "util/result/result.h"

namespace quellith::v1 {

// Rows one sync request may hold: each is written on its own, so that a
// request's work stays within seconds however much a peer sends.
inline constexpr std::size_t kMaxSyncRows = 2000;

// Fails with "sync refused, <count> rows in one request, at most <max>"
// when `count` passes kMaxSyncRows.
Outcome CheckSyncRowCount(std::size_t count);

}  // namespace quellith::v1
