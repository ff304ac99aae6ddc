#include "pkg/manager/leader.h"

#include "pkg/api/v1/types.h"
#include "util/log/log.h"

namespace quellith::manager {

bool isLeader(const std::string& nodeIp, const std::string& nodeType, const Members& members,
              const Probe& probe) {
  if (members.empty()) return false;
  if (nodeType != v1::kNodeTypeServer) {
    log::Info("local ip={} node_type={}, not a leader, not need to sync resources to all nodes.",
              nodeIp, nodeType);
    return false;
  }
  const v1::DBNetworkingNode* first = nullptr;
  for (const auto& member : members) {
    if (member.RelativeOrder && *member.RelativeOrder == 0) {
      first = &member;
      break;
    }
  }
  if (first == nullptr) return false;
  const healthz::HealthSummary health = probe(first->IP);
  if (health.state != healthz::kStateReady) {
    log::Error("leader servers is not healthz, {}, please check...", health.unhealthy);
    return false;
  }
  return first->IP == nodeIp && first->NodeType == nodeType;
}

}  // namespace quellith::manager
