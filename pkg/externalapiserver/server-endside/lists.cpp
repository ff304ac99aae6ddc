#include <fmt/format.h>

#include <mutex>

#include "pkg/api/v1/json.h"
#include "pkg/apiserver/handler/networking/fanout.h"
#include "pkg/clientset/networking_client.h"
#include "pkg/database/networking_nodes/networking_nodes.h"
#include "pkg/externalapiserver/scan-nodes/scan_nodes.h"
#include "pkg/externalapiserver/server-endside/server_endside.h"
#include "util/log/log.h"
#include "util/result/result.h"

namespace quellith::serverendside {
namespace {

constexpr std::string_view kServer = "server";

// The codec never fails: it replaces what it cannot write.
template <class T>
Result<std::string> JsonText(const T& value) {
  return v1::ToJson(value);
}

}  // namespace

Result<bool> ServerEndSide::IsActiveOfNetworkIp(std::string_view ip) const {
  auto interfaces = settings_.net_ips
                        ? settings_.net_ips()
                        : localnodeip::GetLocalWireLessAndWiredNetIpsInfo(settings_.env_file);
  if (!interfaces) return ErrorOf(interfaces);
  for (const auto* list : {&interfaces->wireless, &interfaces->wired}) {
    for (const auto& card : *list) {
      if (!card.IPv4.empty() && card.IPv4 == ip) return true;
    }
  }
  return false;
}

Result<ServerEndSide::LocalNodes> ServerEndSide::getLocalNetworkingNodesFromDB(
    std::string_view node_type, std::string_view local_ip) const {
  auto rows = database::NetworkingNodes().Get({});
  if (!rows) return std::unexpected(fmt::format("get nodes info from db failed, {}", rows.error()));
  LocalNodes local;
  local.alone = rows->size() < 2;
  std::vector<v1::NetworkingNode> candidates;
  for (const auto& row : *rows) {
    if (row.NodeType != node_type || row.IP == local_ip) continue;
    v1::NetworkingNode node;
    node.NodeIP = row.IP;
    node.NodeType = row.NodeType;
    node.HostName = row.HostName;
    if (row.Status) node.State = *row.Status;
    if (row.Reason) node.Resaon = *row.Reason;
    candidates.push_back(std::move(node));
  }
  // Entries are listed in the order their probes finish.
  std::mutex mutex;
  networkingapi::FanOut(settings_.executor, candidates.size(), [&](size_t i) {
    auto node = candidates[i];
    clientset::NetworkingClient probe{.address = node.NodeIP,
                                      .port = settings_.heartbeat.networking};
    if (!probe.IsAlive("networking")) node.State = "Failed";
    std::lock_guard lock(mutex);
    local.nodes.push_back(std::move(node));
  });
  return local;
}

Result<std::string> ServerEndSide::ListEndSideNodes() const {
  auto node_ip = util::GetIPFromLocalConfig(settings_.env_file);
  if (!node_ip) return ErrorOf(node_ip);
  auto active = IsActiveOfNetworkIp(*node_ip);
  if (!active) return ErrorOf(active);
  if (!*active) return std::string(kNetworkInterrupted);
  auto local = getLocalNetworkingNodesFromDB("end-side", *node_ip);
  if (!local) return ErrorOf(local);
  if (local->nodes.empty()) return std::string(kNodesNotFound);
  return JsonText(local->nodes);
}

Result<std::vector<v1::NetworkingNode>> ServerEndSide::getRemoteDisconnectServerNodes(
    bool alone, std::string_view local_ip, std::chrono::steady_clock::time_point deadline) const {
  scannodes::ScanSettings scan;
  scan.allowed_ranges = settings_.scan_ranges;
  scan.deadline = deadline;
  scan.api_port = settings_.api_port;
  scan.heartbeat = settings_.heartbeat;
  scan.env_file = settings_.env_file;
  scan.executor = settings_.executor;
  auto found = scannodes::ScanSomeNetworkNodesWithLocalIP(scan);
  if (!found) return ErrorOf(found);
  std::vector<v1::NetworkingNode> servers;
  if (found->SuccessNodes.Nodes.empty()) {
    log::Info("Not found disconnect nodes.");
    return servers;
  }
  std::vector<scannodes::UINode> candidates = found->SuccessNodes.Nodes;
  if (alone) {
    candidates.insert(candidates.end(), found->SuccessNodes.Networkings.begin(),
                      found->SuccessNodes.Networkings.end());
  }
  for (const auto& candidate : candidates) {
    if (candidate.HostType != kServer || candidate.HostIp == local_ip) continue;
    v1::NetworkingNode node;
    node.NodeIP = candidate.HostIp;
    node.NodeType = std::string(kServer);
    node.HostName = candidate.HostName;
    node.State = "Ready";
    servers.push_back(std::move(node));
  }
  return servers;
}

Result<std::string> ServerEndSide::ListServerNodes(
    std::chrono::steady_clock::time_point deadline) const {
  auto node_ip = util::GetIPFromLocalConfig(settings_.env_file);
  if (!node_ip) return ErrorOf(node_ip);
  auto active = IsActiveOfNetworkIp(*node_ip);
  if (!active) return ErrorOf(active);
  if (!*active) return std::string(kNetworkInterrupted);
  auto local = getLocalNetworkingNodesFromDB(kServer, *node_ip);
  if (!local) return ErrorOf(local);
  auto remote = getRemoteDisconnectServerNodes(local->alone, *node_ip, deadline);
  if (!remote) return ErrorOf(remote);
  if (local->nodes.empty() && remote->empty()) return std::string(kNodesNotFound);
  return JsonText(
      ServerNodes{.Connected = std::move(local->nodes), .Disconnect = std::move(*remote)});
}

}  // namespace quellith::serverendside
