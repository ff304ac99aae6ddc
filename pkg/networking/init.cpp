// Registration of the local node at start-up.
#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "pkg/api/v1/rows.h"
#include "pkg/apiserver/healthz/admin_token.h"
#include "pkg/apiserver/healthz/healthz.h"
#include "pkg/clientset/peer_tokens.h"
#include "pkg/networking/networking_node.h"
#include "util/executor/executor.h"
#include "util/log/log.h"

namespace quellith::networking {
namespace {

std::unexpected<std::string> Failed(std::string text) { return std::unexpected(std::move(text)); }

bool SameNode(const v1::NodeCommon& entry, const std::string& ip, const std::string& type) {
  return entry.Node.IP == ip && entry.Node.NodeType == type;
}

// A list for the sync body: null when it names nobody.
std::optional<std::vector<v1::NodeCommon>> OrNull(std::vector<v1::NodeCommon> nodes) {
  if (nodes.empty()) return std::nullopt;
  return nodes;
}

}  // namespace

Outcome NetworkingNode::Init(bool new_networking) {
  log::Info("Networking init running...");
  auto token = tokenCache->Get(IP);
  if (!token) {
    return Failed(
        fmt::format("Networking init failed, get admin tokens failed, {}", token.error()));
  }
  adminToken = std::move(*token);
  // Peers are asked for their own administrator token, once each, and only
  // members listed in the local table are ever sent the password.
  peerTokens = NewPeerTokens();

  auto read = getNetworkingNodesByAPI();
  if (!read) return Failed(fmt::format("Networking init failed, {}", read.error()));
  const auto& nodes = read->nodes;

  if (new_networking) {
    log::Info(
        "Networking will create a new networking, because of use param "
        "\"--new-networking=true\".");
    return createNewNetworking(nodes);
  }
  if (nodes.size() == 1 && SameNode(nodes.front(), IP, NodeType)) {
    log::Info(
        "Networking init success, local node={} will create a new networking, because there no "
        "other nodes.",
        IP);
    return {};
  }
  if (nodes.size() == 1) {
    // The member looks the joining node up in this node's own list, so the
    // local entry must be there before the join is asked for.
    if (auto saved = saveLocalNodeInfo2DB({}, nodes); !saved) return saved;
  }
  if (!nodes.empty()) {
    log::Info("Networking init, local node={} will join a exist networking, nodes={}", IP,
              NodesLogJson(nodes));
    return joinExistNetworking(nodes);
  }
  if (auto saved = saveLocalNodeInfo2DB({}, {}); !saved) return saved;
  log::Info(
      "Networking init success, local node={} will create a new networking, because there no "
      "other nodes.",
      IP);
  return {};
}

std::shared_ptr<clientset::PeerTokenStore> NetworkingNode::NewPeerTokens() const {
  return std::make_shared<clientset::PeerTokenStore>(IP, adminToken, tokenCache);
}

Outcome NetworkingNode::saveLocalNodeInfo2DB(const std::vector<v1::NodeCommon>& updates,
                                             const std::vector<v1::NodeCommon>& deletes) const {
  auto local = setLocalNodeCommon();
  if (!local) return ErrorOf(local);
  NetworkingSyncInfo info;
  info.UpdateNodes = updates;
  info.UpdateNodes->push_back(std::move(*local));
  info.DeleteNodes = OrNull(deletes);
  auto synced = remote.servers->PostNetworking(IP, adminToken, peers::NetworkingPost::kSync,
                                               SyncInfoJson(info));
  if (!synced) return Failed(fmt::format("save local node info to db failed, {}", synced.error()));
  return {};
}

Result<std::string> NetworkingNode::PeerToken(const std::string& ip) const {
  if (!peerTokens) return adminToken;
  auto token = peerTokens->TokenFor(ip);
  if (!token) return Failed(fmt::format("get admin tokens failed, {}", token.error()));
  return token;
}

Outcome NetworkingNode::SendToPeer(const std::string& ip, bool join) const {
  auto token = PeerToken(ip);
  if (!token) return ErrorOf(token);
  return remote.servers->ChangeMembership(
      ip, *token, join ? peers::Membership::kJoin : peers::Membership::kLeave, {LocalNode()},
      kControllerUser);
}

Outcome NetworkingNode::createNewNetworking(const std::vector<v1::NodeCommon>& nodes) const {
  std::vector<std::string> others;
  for (const auto& node : nodes) {
    if (node.Node.IP != IP) others.push_back(node.Node.IP);
  }
  std::vector<char> took(others.size(), 0);
  executor->ForEach(
      others.size(),
      [&](size_t i) {
        // A member that does not let the node leave keeps a stale entry; the
        // new networking is made all the same.
        if (auto left = SendToPeer(others[i], /*join=*/false); !left) {
          log::Error(
              "Networking init failed, delete local node={} instance from remote node={} "
              "database failed, {}",
              IP, others[i], left.error());
          return;
        }
        took[i] = 1;
      },
      kMaxPeersInFlight);
  std::vector<std::string> leaving;
  for (size_t i = 0; i < others.size(); ++i) {
    if (took[i]) leaving.push_back(others[i]);
  }
  // Until the old leader has merged the leave it still pushes its member
  // list (and its agent the networking's records) here; the reset below
  // must come after the last of them.
  if (!leaving.empty() && !WaitForLeaveMerged(leaving)) {
    log::Error(
        "Networking init, the networking of nodes={} has not merged the leave of local node={} "
        "yet, the local records are reset all the same.",
        NodesLogJson(nodes), IP);
  }

  if (auto reset = remote.servers->PostNetworking(IP, adminToken, peers::NetworkingPost::kReset,
                                                  std::nullopt, {"user-name=admin"});
      !reset) {
    return Failed(fmt::format(
        "NetWorking init failed, clear local node={} resources from database failed. {}", IP,
        reset.error()));
  }
  // The reset signs with a new secret: the held token is no longer valid.
  tokenCache->Forget(IP, adminToken);
  log::Info("Networking init success, local node={} will create a new networking.", IP);
  return {};
}

bool NetworkingNode::WaitForLeaveMerged(const std::vector<std::string>& members) const {
  const auto polls =
      machine.leave_poll.count() > 0 ? machine.leave_merge_wait / machine.leave_poll : 0;
  for (int64_t poll = 0;; ++poll) {
    std::vector<char> lists_local(members.size(), 0);
    executor->ForEach(
        members.size(),
        [&](size_t i) {
          auto rows = peers::ListDecoded<v1::DBNetworkingNode>(
              *remote.servers, members[i], "", peers::Listing::kNodes, {}, kMaxActionsReplyBytes);
          // A member that cannot be read pushes nothing either.
          lists_local[i] = rows && std::any_of(rows->begin(), rows->end(),
                                               [&](const auto& row) { return row.IP == IP; });
        },
        kMaxPeersInFlight);
    if (std::none_of(lists_local.begin(), lists_local.end(), [](char c) { return c != 0; })) {
      log::Info("Networking init, the networking left by local node={} has merged its leave.", IP);
      return true;
    }
    if (poll >= polls) return false;
    machine.pause(machine.leave_poll);
  }
}

Outcome NetworkingNode::joinExistNetworking(const std::vector<v1::NodeCommon>& nodes) const {
  std::optional<v1::NodeCommon> listed_local;
  std::vector<const v1::NodeCommon*> others;
  for (const auto& node : nodes) {
    if (SameNode(node, IP, NodeType)) {
      listed_local = node;
    } else {
      others.push_back(&node);
    }
  }
  std::vector<Outcome> answers(others.size());
  executor->ForEach(
      others.size(), [&](size_t i) { answers[i] = SendToPeer(others[i]->Node.IP, /*join=*/true); },
      kMaxPeersInFlight);

  // List order is one of the orders in which the answers could arrive, and
  // it makes the own list the same on every start.
  std::vector<v1::NodeCommon> accepted;
  std::vector<v1::NodeCommon> refused;
  std::set<std::string> refusing;
  for (size_t i = 0; i < others.size(); ++i) {
    if (answers[i]) {
      accepted.push_back(*others[i]);
      continue;
    }
    log::Error(
        "Networking init failed, local node={} join to remote node={} database failed, error={}.",
        IP, others[i]->Node.IP, answers[i].error());
    refused.push_back(*others[i]);
    refusing.insert(others[i]->Node.IP);
  }

  if (accepted.empty()) {
    if (auto first = checkAndRunFirstNode(nodes); !first) {
      return Failed(fmt::format(
          "Networking init failed, local node={} join a exist networking failed. {}\nyou can "
          "clear all nodes from local database by api for create a new networking, or use "
          "command param \"--new-networking=true\" for create a new networking.",
          IP, first.error()));
    }
    return {};
  }

  NetworkingSyncInfo info;
  if (listed_local) {
    info.UpdateNodes = RestartOrder(nodes, refusing);
  } else {
    info.UpdateNodes = std::move(accepted);
  }
  const std::string leader = info.UpdateNodes->front().Node.IP;
  info.DeleteNodes = OrNull(std::move(refused));
  if (auto synced = remote.servers->PostNetworking(IP, adminToken, peers::NetworkingPost::kSync,
                                                   SyncInfoJson(info));
      !synced) {
    return Failed(fmt::format(
        "Networking init failed, local node={} join a exist networking failed, becase sync update "
        "local database failed, {}.",
        IP, synced.error()));
  }
  log::Info("Networking init success, local node={} will join a exist networking, networking={}.",
            IP, leader);
  return {};
}

std::vector<v1::NodeCommon> NetworkingNode::RestartOrder(
    const std::vector<v1::NodeCommon>& nodes, const std::set<std::string>& refusing) const {
  std::vector<v1::NodeCommon> order;
  for (const auto& node : nodes) {
    if (!refusing.contains(node.Node.IP)) order.push_back(node);
  }
  // Every other member still names whom this table named, so the order
  // stays. Only where it names the local node may it be stale: a peer that
  // took the lead while the local daemon was away is named by its own
  // server and goes first, as its next push would put it.
  if (order.empty() || order.front().Node.IP != IP) return order;
  const std::string peer = PeerClaimingLead(order, "", /*with_tokens=*/true);
  if (peer.empty()) return order;
  auto at = std::find_if(order.begin(), order.end(),
                         [&](const v1::NodeCommon& node) { return node.Node.IP == peer; });
  if (at != order.end()) std::rotate(order.begin(), at, at + 1);
  log::Info("Networking init, node={} leads the networking, the local node={} follows it.", peer,
            IP);
  return order;
}

Outcome NetworkingNode::checkAndRunFirstNode(const std::vector<v1::NodeCommon>& nodes) const {
  std::vector<v1::NodeCommon> local_group;
  std::vector<v1::NodeCommon> silent;
  for (const auto& node : nodes) {
    if (node.Node.IP == IP) {
      local_group.push_back(node);
      continue;
    }
    if (remote.alive(node.Node.IP, "apiserver")) {
      return Failed(fmt::format(
          "local node not first restart, remote ip={} apiserver is healthy, please wait or check "
          "networking running.",
          node.Node.IP));
    }
    silent.push_back(node);
  }
  if (local_group.empty()) {
    // Not listed (the one-other-member start wrote the local entry, but the
    // walk runs over the list as it was read): a list without the local node
    // would leave it outside its own networking, so it goes first afresh.
    auto local = setLocalNodeCommon();
    if (!local) return ErrorOf(local);
    local_group.push_back(std::move(*local));
  }
  NetworkingSyncInfo info;
  info.UpdateNodes = std::move(local_group);
  info.UpdateNodes->insert(info.UpdateNodes->end(), silent.begin(), silent.end());
  if (auto synced = remote.servers->PostNetworking(IP, adminToken, peers::NetworkingPost::kSync,
                                                   SyncInfoJson(info));
      !synced) {
    return Failed(
        fmt::format("local node={} sync update database failed, {}.", IP, synced.error()));
  }
  log::Info("Networking init success, local node={} is the first node and it restart success.", IP);
  return {};
}

}  // namespace quellith::networking
