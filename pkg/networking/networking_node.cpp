#include "pkg/networking/networking_node.h"

#include <fmt/format.h>

#include <chrono>
#include <thread>

#include "pkg/api/v1/generators.h"
#include "pkg/api/v1/port.h"
#include "pkg/api/v1/rows.h"
#include "pkg/clientset/peer_tokens.h"
#include "pkg/clientset/peers/peers.h"
#include "pkg/networking/action_check.h"
#include "util/common/hostname.h"
#include "util/executor/executor.h"
#include "util/log/log.h"

namespace quellith::networking {
namespace {

// Registration asks at most kMaxPeersInFlight peers at once; a few more
// threads serve the later cycle's nested fan-outs.
constexpr size_t kDefaultPoolThreads = 8;

}  // namespace

Option WithSyncActionNums(int count) {
  return [count](NetworkingNode& node) { node.syncActionsNums = count; };
}

Option WithEnvironment(Environment environment) {
  return [environment = std::move(environment)](NetworkingNode& node) { node.env = environment; };
}

std::unique_ptr<NetworkingNode> NewNetworkingNode(std::string ip, std::string node_type,
                                                  const std::vector<Option>& options) {
  auto node = std::make_unique<NetworkingNode>();
  node->IP = std::move(ip);
  node->NodeType = std::move(node_type);
  for (const auto& option : options) option(*node);
  if (!node->env.host_name) node->env.host_name = [] { return util::GetHostName(); };
  if (!node->env.executor) {
    node->env.executor =
        std::make_shared<executor::Executor>(kDefaultPoolThreads, "networking-pool");
  }
  // What the environment leaves empty reaches API servers and heartbeats
  // the one way every daemon does; the probes share the daemon's pool, which
  // the node holds as long as they.
  const peers::Remote remote = peers::NewRemote(node->env.admin_password, node->APIPort(),
                                                *node->env.executor, node->env.heartbeat_ports);
  if (!node->env.probe) node->env.probe = remote.alive;
  if (!node->env.probe_all) node->env.probe_all = remote.probe;
  if (!node->env.pause) {
    node->env.pause = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
  }
  node->apiClient = clientset::NewClientset({.Server = node->IP, .Port = node->APIPort()});
  node->tokenCache = std::make_shared<clientset::AdminTokenCache>(remote.fetch_token);
  return node;
}

int NetworkingNode::APIPort() const {
  return env.api_port != 0 ? env.api_port : v1::APIServerPort();
}

v1::Node NetworkingNode::LocalNode() const { return {.IP = IP, .NodeType = NodeType}; }

clientset::NetworkingClient NetworkingNode::PeerNetworking(const std::string& ip,
                                                           const std::string& token) const {
  auto client = clientset::NewClientset({.Server = ip, .Port = APIPort()}).networking;
  return client.WithOauthToken(token);
}

clientset::NetworkingClient NetworkingNode::OpenPeerNetworking(const std::string& ip) const {
  return clientset::NewClientset({.Server = ip, .Port = APIPort()}).networking;
}

Result<v1::NodeCommon> NetworkingNode::setLocalNodeCommon() const {
  auto host_name = env.host_name();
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
  auto rows = apiClient.Networking(adminToken).GetNodes<v1::DBNetworkingNode>();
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
      auto host_name = env.host_name();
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
