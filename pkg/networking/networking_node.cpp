#include "pkg/networking/networking_node.h"

#include <fmt/format.h>

#include <chrono>

#include "pkg/api/v1/generators.h"
#include "pkg/api/v1/port.h"
#include "pkg/api/v1/rows.h"
#include "pkg/clientset/peer_tokens.h"
#include "pkg/clientset/peers/peers.h"
#include "pkg/networking/action_check.h"
#include "util/common/hostname.h"
#include "util/executor/executor.h"
#include "util/log/log.h"
#include "util/stop/stop.h"

namespace quellith::networking {
Option WithSyncActionNums(int count) {
  return [count](NetworkingNode& node) { node.syncActionsNums = count; };
}

Option WithMachineStandIns(MachineStandIns machine) {
  return [machine = std::move(machine)](NetworkingNode& node) { node.machine = machine; };
}

std::unique_ptr<NetworkingNode> NewNetworkingNode(std::string ip, std::string node_type,
                                                  std::shared_ptr<executor::Executor> executor,
                                                  peers::Remote remote,
                                                  const std::vector<Option>& options) {
  auto node = std::make_unique<NetworkingNode>();
  node->IP = std::move(ip);
  node->NodeType = std::move(node_type);
  node->executor = std::move(executor);
  node->remote = std::move(remote);
  for (const auto& option : options) option(*node);
  if (!node->machine.host_name) node->machine.host_name = [] { return util::GetHostName(); };
  if (!node->machine.pause) {
    // A stop ends the pause: the cycle that waits is ending.
    node->machine.pause = [](std::chrono::milliseconds pause) { stop::SleepUnlessStopping(pause); };
  }
  node->tokenCache = std::make_shared<clientset::AdminTokenCache>(node->remote.fetch_token);
  // Whichever step a server refuses a kept token in, the next asker fetches
  // a new one.
  node->remote = peers::ForgettingRefusedTokens(std::move(node->remote), node->tokenCache);
  return node;
}

v1::Node NetworkingNode::LocalNode() const { return {.IP = IP, .NodeType = NodeType}; }

Result<v1::NodeCommon> NetworkingNode::setLocalNodeCommon() const {
  auto host_name = machine.host_name();
  if (!host_name) return ErrorOf(host_name);
  v1::NodeCommon local;
  local.Node = LocalNode();
  local.HostName = std::move(*host_name);
  local.Status = "Running";
  if (NodeType == "end-side") local.Ready = fmt::format("{}/{}", 4, 4);
  local.VerificationCode = v1::GenVerificationCode();
  local.LastVersion = NowMillis();
  return local;
}

Result<NodesRead> NetworkingNode::getNetworkingNodesByAPI() const {
  auto rows = peers::ListDecoded<v1::DBNetworkingNode>(*remote.servers, IP, adminToken,
                                                       peers::Listing::kNodes);
  if (!rows) {
    return std::unexpected(fmt::format(
        "get networking nodes from local node={} database failed, {}", IP, rows.error()));
  }
  NodesRead read;
  read.nodes.reserve(rows->size());
  for (auto& row : *rows) {
    v1::NodeCommon node;
    node.Node = {.IP = std::move(row.IP), .NodeType = std::move(row.NodeType)};
    node.Status = std::move(row.Status);
    node.LastVersion = row.LastVersion;
    node.HostName = std::move(row.HostName);
    if (node.Node.IP == IP) {
      auto host_name = machine.host_name();
      if (host_name) {
        node.HostName = std::move(*host_name);
      } else {
        log::Error("{}", host_name.error());
        node.HostName.clear();
      }
    }
    if (row.LastVersion && *row.LastVersion > read.last_version) {
      read.last_version = *row.LastVersion;
    }
    read.nodes.push_back(std::move(node));
  }
  log::Info("get networking nodes from local node={} success, nodes: {}", IP,
            NodesLogJson(read.nodes));
  return read;
}

}  // namespace quellith::networking
