#include <fmt/format.h>

#include "pkg/clientset/listing.h"
#include "pkg/scheduler/scheduler.h"
#include "util/log/log.h"

namespace quellith::scheduler {

Result<bool> scheduler::IsLeader() {
  if (nodeType_ != "server") {
    log::Info("Local node={} is node_type={}, not need to select leader.", nodeIp_, nodeType_);
    return false;
  }
  auto rows = remote_.servers->GetNetworkingNodes(nodeIp_, adminToken_);
  if (!rows) {
    return std::unexpected(
        fmt::format("get networking nodes by apiserver failed, {}", rows.error()));
  }
  auto members = clientset::DecodeRows<v1::DBNetworkingNode>(*rows);
  if (!members) {
    return std::unexpected(
        fmt::format("get networking nodes by apiserver failed, {}", members.error()));
  }
  networkingNodes_ = std::move(*members);
  // Only the first member in list order with relative order 0 counts; a
  // member without an order is passed over.
  const v1::DBNetworkingNode* first = nullptr;
  for (const auto& member : networkingNodes_) {
    if (member.RelativeOrder && *member.RelativeOrder == 0) {
      first = &member;
      break;
    }
  }
  if (first == nullptr) return false;
  const auto health = remote_.probe(first->IP);
  if (health.state != "Ready") {
    return std::unexpected(fmt::format("leader servers is not healthz, {}.", health.unhealthy));
  }
  return first->IP == nodeIp_;
}

}  // namespace quellith::scheduler
