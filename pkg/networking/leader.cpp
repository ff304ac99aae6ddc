// The cycle of a server's daemon and its choice of the leader.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <vector>

#include "pkg/api/v1/rows.h"
#include "pkg/apiserver/healthz/admin_token.h"
#include "pkg/clientset/peer_tokens.h"
#include "pkg/networking/networking_node.h"
#include "util/executor/executor.h"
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
  // Set again only by a cycle that runs through to its choice.
  const bool led = ledLastCycle;
  ledLastCycle = false;
  auto token = tokenCache->Get(IP);
  if (!token || token->empty()) {
    log::Error("Networking run failed, get admin tokens failed, {}",
               token ? std::string("no token") : token.error().text());
    return false;
  }
  adminToken = std::move(*token);
  // Peers' tokens are asked of the held ones at most once each per cycle.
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

  ledLastCycle = led;
  auto selected = SelectLeader();
  ledLastCycle = selected && IsLeader;
  if (!selected) {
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
    if (!remote.alive(ip, kind)) return false;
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
  if (auto leader = remote.servers->GetLeader(IP, adminToken); leader) current = *leader;

  std::string silent;  // the current leader, found silent
  // The local node takes the place; one that did not lead in its previous
  // cycle first gives way to a peer that leads: its own table may be stale
  // (its API server was down while that peer took over).
  auto take_lead = [&]() {
    if (!ledLastCycle && leaderDeferrals < kMaxLeaderDeferrals) {
      if (std::string peer = PeerClaimingLead(Nodes, silent); !peer.empty()) {
        log::Info("Networking local node={} gives way to node={}, which leads the networking.", IP,
                  peer);
        ++leaderDeferrals;
        IsLeader = false;
        Leader = peer;
        return;
      }
    }
    leaderDeferrals = 0;
    IsLeader = true;
    Leader = IP;
  };
  bool passed_over = false;  // the current leader answers but does not lead
  auto choose = [&]() -> Outcome {
    if (!current.empty()) {
      if (isHealthzOfLeader(current)) {
        if (current == IP) {
          take_lead();
          return {};
        }
        const std::optional<std::string> named = LeaderNamedBy(current);
        if (named == IP) {
          // Each of two nodes names the other: neither pushes, so nobody
          // leads. Both apply this rule, and the lower address leads; its
          // push then makes the other name it.
          if (IP < current) {
            log::Info("Networking local node={} and node={} name each other, the local node leads.",
                      IP, current);
            take_lead();
            return {};
          }
        } else if (named && *named != current) {
          // It does not lead (it names another, or nobody), so it pushes
          // nothing: the walk below chooses as if it were silent.
          log::Info(
              "Networking node={} is named as leader here but does not lead itself, it will "
              "select a new leader.",
              current);
          silent = current;
          passed_over = true;
        }
        if (silent.empty()) {
          leaderDeferrals = 0;
          Leader = current;
          IsLeader = false;
          return {};
        }
      } else {
        silent = current;
        machine.pause(kSilentLeaderPause);
      }
    }
    if (!passed_over) log::Info("Networking old leader not healthz, it will select a new leader.");
    for (const auto& entry : Nodes) {
      const std::string& ip = entry.Node.IP;
      if (ip == current) continue;
      // API servers name only a "server" as leader, and a node without a
      // type runs no cycle: either would leave the networking leaderless.
      if (entry.Node.NodeType != v1::kNodeTypeServer) continue;
      if (ip == IP) {
        if (isHealthzOfLeader(IP)) {
          take_lead();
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

std::optional<std::string> NetworkingNode::LeaderNamedBy(const std::string& ip) const {
  auto named = remote.servers->GetLeader(ip, "");
  if (named) return *named;
  // The API server's own words when its table names no leader.
  if (named.error().text().find("record not found") != std::string::npos) return std::string();
  return std::nullopt;
}

std::string NetworkingNode::PeerClaimingLead(const std::vector<v1::NodeCommon>& among,
                                             const std::string& known_silent,
                                             bool with_tokens) const {
  std::vector<std::string> peers;
  for (const auto& entry : among) {
    const std::string& ip = entry.Node.IP;
    if (ip == IP || ip == known_silent || entry.Node.NodeType != v1::kNodeTypeServer) continue;
    if (entry.Status == std::string(healthz::kStateFailed)) continue;
    peers.push_back(ip);
  }
  // A peer leads this networking when its own API server names it and
  // lists the local node: the leader pushes its list, itself first, to
  // itself in every cycle. Another's word about who leads is not taken, so
  // two nodes never wait for each other, nor for a peer that has left for
  // a networking of its own.
  std::vector<char> claims(peers.size(), 0);
  executor->ForEach(
      peers.size(),
      [&](size_t i) {
        std::string token;
        if (with_tokens) {
          if (auto held = PeerToken(peers[i])) token = std::move(*held);
        }
        auto named = remote.servers->GetLeader(peers[i], token);
        if (!named || *named != peers[i]) return;
        auto rows = peers::ListDecoded<v1::DBNetworkingNode>(
            *remote.servers, peers[i], "", peers::Listing::kNodes, {}, kMaxActionsReplyBytes);
        claims[i] = rows && std::any_of(rows->begin(), rows->end(),
                                        [&](const auto& row) { return row.IP == IP; });
      },
      kMaxPeersInFlight);
  for (size_t i = 0; i < peers.size(); ++i) {
    if (claims[i] && isHealthzOfLeader(peers[i])) return peers[i];
  }
  return "";
}

}  // namespace quellith::networking
