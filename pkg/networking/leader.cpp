// The cycle of a server's daemon and its choice of the leader.
#include <fmt/format.h>

#include <array>

#include "pkg/apiserver/healthz/admin_token.h"
#include "pkg/clientset/peer_tokens.h"
#include "pkg/networking/networking_node.h"
#include "util/log/log.h"

namespace quellith::networking {
namespace {

// The programs of a member, asked in this order: a silent API server makes
// asking the others pointless.
constexpr std::array<std::string_view, 4> kProbeOrder = {"apiserver", "networking", "agent",
                                                         "scheduler"};

constexpr std::chrono::seconds kSilentLeaderPause{1};

}  // namespace

bool NetworkingNode::Run() {
  log::Info("Networking controller running...");
  auto token = healthz::GetAdminOauthToken(IP, env.admin_password, APIPort());
  if (!token || token->empty()) {
    log::Error("Networking run failed, get admin tokens failed, {}",
               token ? std::string("no token") : token.error().text());
    return false;
  }
  adminToken = std::move(*token);
  // Peers' tokens are fetched afresh every cycle, at most once each.
  peerTokens = NewPeerTokens();

  auto read = getNetworkingNodesByAPI();
  if (!read) {
    log::Error("{}", read.error());
    return false;
  }
  if (read->nodes.empty()) {
    auto local = setLocalNodeCommon();
    if (!local) {
      log::Error("Networking run failed, set local node failed, {}", local.error());
      return false;
    }
    read->nodes.push_back(std::move(*local));
  }
  Listed.clear();
  for (const auto& entry : read->nodes) Listed.insert(entry.Node.IP);
  Nodes = std::move(read->nodes);
  LastVersion = read->last_version;

  if (auto selected = SelectLeader(); !selected) {
    log::Error("{}", selected.error());
    return false;
  }
  if (IsLeader) {
    Sync();
  } else {
    log::Info("Networking not need to sync, local node={} not a leader.", IP);
  }
  return true;
}

bool NetworkingNode::isHealthzOfLeader(const std::string& ip) const {
  if (ip.empty()) return false;
  for (std::string_view kind : kProbeOrder) {
    if (!env.probe(ip, kind)) return false;
  }
  return true;
}

Outcome NetworkingNode::SelectLeader() {
  if (NodeType != v1::kNodeTypeServer) {
    log::Info("Local node={} is node_type={}, not need to select leader.", IP, NodeType);
    return {};
  }
  log::Info("Networking begin select leader...");
  // An API server that names no leader, or cannot be asked, leaves the
  // choice to the walk below.
  std::string current;
  if (auto leader = apiClient.Networking(adminToken).GetLeader(); leader) current = *leader;

  auto choose = [&]() -> Outcome {
    if (!current.empty()) {
      if (isHealthzOfLeader(current)) {
        Leader = current;
        IsLeader = current == IP;
        return {};
      }
      env.pause(kSilentLeaderPause);
    }
    log::Info("Networking old leader not healthz, it will select a new leader.");
    for (const auto& entry : Nodes) {
      const std::string& ip = entry.Node.IP;
      if (ip == current) continue;
      // API servers name only a "server" as leader, and a node without a
      // type runs no cycle: either would leave the networking leaderless.
      if (entry.Node.NodeType != v1::kNodeTypeServer) continue;
      if (ip == IP) {
        if (isHealthzOfLeader(IP)) {
          IsLeader = true;
          Leader = IP;
          return {};
        }
        IsLeader = false;
        Leader.clear();
        return std::unexpected(fmt::format(
            "selcet local node={} as a leader, but local node is not healthz, select leader "
            "failed.",
            IP));
      }
      if (isHealthzOfLeader(ip)) {
        IsLeader = false;
        Leader = ip;
        return {};
      }
    }
    IsLeader = false;
    Leader.clear();
    return std::unexpected(std::string(
        "select leader failed, all nodes not suit to been a leader, please check nodes alive or "
        "node_type it not server type."));
  };

  auto chosen = choose();
  if (Leader == current) {
    log::Info("Networking leader not change, local node={}, leader={}", IP, Leader);
  } else {
    log::Info("Networking leader changed, local node={}, old leader={}, new leader={}", IP, current,
              Leader);
  }
  return chosen;
}

}  // namespace quellith::networking
