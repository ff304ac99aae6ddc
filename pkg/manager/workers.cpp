#include "pkg/manager/workers.h"

#include "pkg/manager/garbage.h"
#include "pkg/manager/leader.h"
#include "pkg/manager/leader_sync.h"
#include "pkg/manager/push_ledger.h"
#include "util/log/log.h"

namespace quellith::manager {

void ResourceManager::Run() {
  log::Info("Agent resource-manager running...");
  auto local = standIns.local_pass ? standIns.local_pass(*this) : LocalPass();
  if (!local) {
    log::Error("Agent handle local node={} resources informations failed, {}", nodeIp,
               local.error());
    return;
  }
  auto members = ListMembers(remote, clients.networking.address, adminToken);
  if (!members) {
    log::Error("Agent get networking nodes by apiserver failed, {}", members.error());
    return;
  }
  const Probe probe = [this](const std::string& ip) { return remote.probe(ip); };
  if (!isLeader(nodeIp, nodeType, *members, probe)) {
    if (pushLedger != nullptr) pushLedger->Clear();
    log::Info("Agent local node={} not a leader, agent run finish.", nodeIp);
    return;
  }
  auto synced = standIns.leader_sync ? standIns.leader_sync(*this, *members) : SyncLeader(*members);
  if (!synced) {
    log::Error("Agent local node={} handle remote nodes' resources informations failed, {}", nodeIp,
               synced.error());
    return;
  }
  log::Info(
      "Agent local node={} is a leader, agent run finish and sync all nodes resources success.",
      nodeIp);
}

Outcome ResourceManager::SyncLeader(const Members& members) {
  return handleRemoteNodesResources(*this, members);
}

void GarbageManager::Run() {
  log::Info("Agent garbage-manager running...");
  auto members = ListMembers(remote, clients.networking.address, adminToken);
  if (!members) {
    log::Error("garbage-manager run failed, get nodes from networking failed, {}", members.error());
    return;
  }
  netNodes = std::move(*members);
  // A node outside any networking collects no garbage.
  if (netNodes.empty()) {
    log::Info("garbage-manager run success.");
    return;
  }
  const Probe probe = [this](const std::string& ip) { return remote.probe(ip); };
  leader = isLeader(nodeIp, nodeType, netNodes, probe);
  if (leader) {
    if (cleanIntervalTime > std::chrono::seconds(0)) startAutoCleanJobs(*this);
    auto recycled = standIns.garbage_recycle ? standIns.garbage_recycle(*this)
                                             : recycleResourcesOfLeaderNodes(*this, netNodes);
    if (!recycled) {
      log::Error(
          "garbage-manager run failed, current node={} is a leader, recycle resources failed, {}",
          nodeIp, recycled.error());
      return;
    }
  } else if (standIns.garbage_recycle) {
    (void)standIns.garbage_recycle(*this);
  } else {
    recycleResourcesOfNormalNodes(*this);
  }
  log::Info("garbage-manager run success.");
}

}  // namespace quellith::manager
