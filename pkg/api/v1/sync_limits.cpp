#include "pkg/api/v1/sync_limits.h"

#include <string>

namespace quellith::v1 {

Outcome CheckSyncRowCount(std::size_t count) {
  if (count <= kMaxSyncRows) return {};
  return std::unexpected("sync refused, " + std::to_string(count) + " rows in one request, at most " +
                         std::to_string(kMaxSyncRows));
}

}  // namespace quellith::v1
