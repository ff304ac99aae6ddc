// Join and leave: the operations of the service that ask the API servers of
// the posted nodes before they record an action, forward a join or disband
// the networking.
//
// What goes to a posted node: a read of its member list without any
// credential (the route is open), and a health probe. The administrator
// password is sent only to fetch the administrator token of a node this
// node acts on with the administrator's rights: the target of a forwarded
// join (only for an administrator's request) and the members reset by a
// disband. It goes only to an address the request named or that is in this
// node's own member table, never to one that only a peer's answer names.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include "pkg/api/v1/converters.h"
#include "pkg/api/v1/datetime.h"
#include "pkg/api/v1/validation.h"
#include "pkg/apiserver/handler/networking/fanout.h"
#include "pkg/apiserver/handler/networking/networking_server.h"
#include "pkg/apiserver/healthz/admin_token.h"
#include "pkg/clientset/networking_client.h"
#include "pkg/clientset/paths.h"
#include "util/log/excerpt.h"
#include "util/log/log.h"
#include "util/result/result.h"
#include "util/settings/admin_password.h"

namespace quellith::networkingapi {
namespace {

using database::DBNetworkingAction;
using database::DBNetworkingNode;
using database::NetworkingActions;
using database::NetworkingNodes;

std::unexpected<std::string> Fail(std::string text) { return std::unexpected(std::move(text)); }

// A networking client of a peer's API server, without a token.
clientset::NetworkingClient PeerClient(std::string_view ip, int port) {
  clientset::NetworkingClient client;
  client.address = std::string(ip);
  client.port = port;
  client.apiPath = std::string(clientset::kNetworkingPath);
  return client;
}

Outcome RefuseTooMany(size_t count) {
  if (count <= kMaxPostedNodes) return {};
  return Fail(fmt::format("too many nodes in one request: {} nodes, at most {} are accepted.",
                          count, kMaxPostedNodes));
}

// Confirms the node's type with the node's own API server, filling an empty
// one. `purpose` ("join" / "remove from") names the change in the log.
Outcome checkOrFillNodeTypeByAPI(v1::Node& node, std::string_view purpose, int port) {
  if (auto valid = v1::Validation(node.IP, node.NodeType); !valid) return valid;
  auto rows = PeerClient(node.IP, port).GetNodes<DBNetworkingNode>({{"ip", node.IP}});
  if (!rows) return Fail(std::move(rows.error()));
  if (rows->empty()) {
    return Fail(fmt::format("your input node={} not found in networking.", node.IP));
  }
  const std::string& reported = rows->front().NodeType;
  // The peer's word decides an empty type, so it must be a type this
  // system knows before it goes into an action.
  if (reported != v1::kNodeTypeServer && reported != v1::kNodeTypeEndSide) {
    return Fail(
        fmt::format("node={} reported node_type={}, node type must in [\"server\", \"end-side\"].",
                    node.IP, log::Excerpt(reported)));
  }
  if (node.NodeType.empty()) {
    node.NodeType = reported;
  } else if (node.NodeType != reported) {
    return Fail(fmt::format(
        "nodeIp={} node_type input error, the node_type={} entered by the user is inconsistent "
        "with the actual node_type={}.",
        node.IP, node.NodeType, reported));
  }
  log::Info("Remote node ip={}, nodeType={} will {} networking.", node.IP, node.NodeType, purpose);
  return {};
}

// Every node's type, one node after another; the first failure stops.
Outcome checkNodeTypes(std::vector<v1::Node>& nodes, std::string_view purpose, int port) {
  for (v1::Node& node : nodes) {
    if (auto checked = checkOrFillNodeTypeByAPI(node, purpose, port); !checked) {
      return Fail(fmt::format("check node's type failed, {}", checked.error()));
    }
  }
  return {};
}

std::set<std::string> MemberKeys(const std::vector<DBNetworkingNode>& rows) {
  std::set<std::string> keys;
  for (const auto& row : rows) keys.insert(MemberKey(row.NodeType, row.IP));
  return keys;
}

Result<std::vector<v1::Node>> filterAddNodes(const std::vector<v1::Node>& nodes) {
  auto rows = NetworkingNodes().Get({});
  if (!rows) return Fail(fmt::format("get nodes info from db failed, {}", rows.error()));
  const auto members = MemberKeys(*rows);
  std::vector<v1::Node> remaining;
  for (const v1::Node& node : nodes) {
    const std::string key = MemberKey(node.NodeType, node.IP);
    if (members.contains(key)) {
      log::Info("node={} already join networking, not need join again.", key);
    } else {
      remaining.push_back(node);
    }
  }
  return remaining;
}

// Probes every node's API server heartbeat at once; the silent ones are
// named in the order their probes finished.
Outcome checkAddNodes(const std::vector<v1::Node>& nodes, const PeerSettings& settings) {
  const healthz::HeartbeatPorts& ports = settings.heartbeat;
  std::mutex mutex;
  std::vector<std::string> silent;
  FanOut(settings.executor, nodes.size(), [&](size_t i) {
    if (healthz::CheckHealthzForServer(nodes[i].IP, "apiserver", ports)) return;
    std::lock_guard lock(mutex);
    silent.push_back(nodes[i].IP);
  });
  if (silent.empty()) return {};
  return Fail(fmt::format("nodes=[{}] apiserver not healthz.", fmt::join(silent, ", ")));
}

// One node's networking as seen from that node.
struct networkInfo {
  std::string ip;
  std::string leader;  // "" when it knows no ready leader
  bool isAlone = false;
};

Result<networkInfo> ViewOf(std::string ip, const std::vector<DBNetworkingNode>& rows) {
  if (rows.empty()) return Fail("get nodes info from db failed, nodes is nil.");
  return networkInfo{std::move(ip), MembershipLeader(rows), rows.size() == 1};
}

Result<networkInfo> isAlone4LocalNode(const std::string& env_file) {
  auto ip = util::GetIPFromLocalConfig(env_file);
  if (!ip) return Fail(std::move(ip.error()));
  auto rows = NetworkingNodes().Get({});
  if (!rows) return Fail(fmt::format("get nodes info from db failed, {}", rows.error()));
  return ViewOf(std::move(*ip), *rows);
}

// The member list of the node's own API server, read without a credential.
Result<networkInfo> isAlone4RemoteNode(const std::string& ip, int port) {
  auto rows = PeerClient(ip, port).GetNodes<DBNetworkingNode>();
  if (!rows) return Fail(fmt::format("get nodes's info failed, {}", rows.error()));
  return ViewOf(ip, *rows);
}

// The views of all nodes at once, in the posted order; the failures in the
// order the workers finished.
Result<std::vector<networkInfo>> resyncGetNetworkInfo4Nodes(executor::Executor* pool,
                                                            const std::vector<v1::Node>& nodes,
                                                            int port) {
  std::vector<networkInfo> views(nodes.size());
  std::mutex mutex;
  std::vector<std::string> failures;
  FanOut(pool, nodes.size(), [&](size_t i) {
    auto view = isAlone4RemoteNode(nodes[i].IP, port);
    if (view) {
      views[i] = std::move(*view);  // each worker writes its own slot
      return;
    }
    std::lock_guard lock(mutex);
    failures.push_back(
        fmt::format("node={} cannot join networking, {}", nodes[i].IP, view.error()));
  });
  if (!failures.empty()) return Fail(fmt::format("{}", fmt::join(failures, "\n")));
  return views;
}

// Where the join goes: stored here, or forwarded to `target`.
struct JoinDecision {
  bool store_locally = false;
  std::string target;
};

// The nodes a join may be forwarded to, best first, from the local view and
// the peer views: the views in the one networking of more than one member
// that they name, or, when they name none, the leader some view knows.
// Empty when no view knows a networking. Fails when the views name two or
// more networkings.
Result<std::vector<std::string>> isCanJoinNetworking(const networkInfo& local,
                                                     const std::vector<networkInfo>& peers) {
  std::vector<const networkInfo*> views{&local};
  for (const auto& peer : peers) views.push_back(&peer);

  // The views that are in a networking of more than one member, grouped by
  // the leader they know ("" for none), in first-seen order.
  std::vector<std::string> leaders;
  std::map<std::string, std::vector<std::string>> groups;
  std::string fallback;
  for (const networkInfo* view : views) {
    if (!view->isAlone) {
      auto& group = groups[view->leader];
      if (group.empty()) leaders.push_back(view->leader);
      group.push_back(view->ip);
    }
    if (!view->leader.empty()) fallback = view->leader;
  }
  if (leaders.size() >= 2) {
    std::vector<std::string> ips;
    for (const auto& leader : leaders) ips.push_back(groups[leader].front());
    return Fail(fmt::format(
        "nodes=[{}] cannot join networking, because this nodes already join other networking.",
        fmt::join(ips, ", ")));
  }
  if (leaders.size() == 1) return std::move(groups[leaders.front()]);
  if (!fallback.empty()) return std::vector<std::string>{fallback};
  return std::vector<std::string>{};
}

// The addresses the administrator password may be sent to for a forward:
// the nodes the caller named and the members in this node's own table.
// A leader that only a peer's answer names is neither.
Result<std::set<std::string>> TrustedTargets(const std::vector<v1::Node>& named) {
  auto rows = NetworkingNodes().Get({});
  if (!rows) return Fail(fmt::format("get nodes info from db failed, {}", rows.error()));
  std::set<std::string> trusted;
  for (const v1::Node& node : named) trusted.insert(node.IP);
  for (const DBNetworkingNode& row : *rows) trusted.insert(row.IP);
  return trusted;
}

Result<JoinDecision> handleJoinNetworking(const std::vector<v1::Node>& nodes,
                                          const PeerSettings& settings, int port) {
  auto local = isAlone4LocalNode(settings.env_file);
  if (!local) return Fail(fmt::format("judge local node whether alone error, {}", local.error()));
  auto peers = resyncGetNetworkInfo4Nodes(settings.executor, nodes, port);
  if (!peers) return Fail(std::move(peers.error()));
  auto choices = isCanJoinNetworking(*local, *peers);
  if (!choices) return Fail(std::move(choices.error()));
  if (!local->leader.empty()) return JoinDecision{.store_locally = true};
  if (choices->empty()) {
    return Fail(
        "all nodes cannot create networking, because there are not have server type node in "
        "all nodes.");
  }
  auto trusted = TrustedTargets(nodes);
  if (!trusted) return Fail(std::move(trusted.error()));
  // Posting the join to this node itself would decide the same again,
  // without end.
  std::vector<std::string> untrusted;
  for (const std::string& ip : *choices) {
    if (ip == local->ip) continue;
    if (trusted->contains(ip)) return JoinDecision{.target = ip};
    untrusted.push_back(ip);
  }
  if (!untrusted.empty()) {
    return Fail(fmt::format(
        "cannot join networking, the leader={} named by the nodes' answers is neither a node of "
        "this request nor a member of this node's networking, the join is not sent there.",
        log::Excerpt(fmt::format("{}", fmt::join(untrusted, ", ")))));
  }
  return Fail(fmt::format(
      "cannot join networking, no ready leader was found: the networking of node={} has no ready "
      "leader to take the join.",
      local->ip));
}

Outcome saveAction(v1::ActionType kind, const std::vector<v1::Node>& nodes,
                   const std::optional<std::string>& user) {
  const v1::Time now = v1::Time::Now();
  DBNetworkingAction action;
  action.Action = kind;
  action.Version = now.UnixMillis();
  action.Nodes = v1::ConvertNodes2String(nodes);
  action.CreatedTime = now;
  action.CreatedBy = user;
  return NetworkingActions().Insert(action);
}

std::string IPs(const std::vector<v1::Node>& nodes) {
  std::vector<std::string_view> ips;
  for (const auto& node : nodes) ips.push_back(node.IP);
  return fmt::format("{}", fmt::join(ips, ", "));
}

// The networking client of the peer at `ip` that carries its
// administrator token, fetched with the password: the peer proves that it
// holds the password before it gets either.
Result<clientset::NetworkingClient> AdminClientOf(const std::string& ip, int port) {
  const auto& password = settings::AdminPassword();
  if (!password) return Fail(password.error());
  auto access = healthz::GetAdminAccess(ip, *password, port);
  if (!access) return Fail(fmt::format("get node={} admin token failed, {}", ip, access.error()));
  auto client = PeerClient(ip, port).WithOauthToken(std::move(access->token));
  client.proof = std::move(access->proof);
  return client;
}

Outcome addActionToRemote(std::vector<v1::Node> nodes, const std::string& target,
                          const PeerSettings& settings, int port) {
  auto ip = util::GetIPFromLocalConfig(settings.env_file);
  if (!ip) return Fail(std::move(ip.error()));
  auto node_type = util::GetNodeTypeFromLocalConfig(settings.env_file);
  if (!node_type) return Fail(std::move(node_type.error()));
  nodes.push_back(v1::Node{.IP = std::move(*ip), .NodeType = std::move(*node_type)});
  auto client = AdminClientOf(target, port);
  if (!client) return ErrorOf(client);
  return client->AddAction(nodes);
}

// Resets every member, this node included, each with its own administrator
// token; a failure is logged and the others go on.
void resetAllRemoteNodes(executor::Executor* pool, const std::vector<DBNetworkingNode>& rows,
                         int port) {
  FanOut(pool, rows.size(), [&](size_t i) {
    const DBNetworkingNode& row = rows[i];
    auto reset = [&]() -> Outcome {
      auto client = AdminClientOf(row.IP, port);
      if (!client) return ErrorOf(client);
      return client->Reset({});
    }();
    if (!reset) {
      log::Error("Networking delete nodes and reset node={} node_type={} failed, {}", row.IP,
                 row.NodeType, reset.error());
    }
  });
}

}  // namespace

Result<JoinDone> NetworkingApiServer::AddAction(const std::vector<v1::Node>& posted,
                                                std::optional<std::string> user,
                                                bool caller_is_admin) const {
  std::vector<v1::Node> nodes = ReduceByIP(posted);
  if (auto bounded = RefuseTooMany(nodes.size()); !bounded) return Fail(bounded.error());
  const int port = ApiPort();
  if (auto checked = checkNodeTypes(nodes, "join", port); !checked) return Fail(checked.error());

  auto remaining = filterAddNodes(nodes);
  if (!remaining) return Fail(std::move(remaining.error()));
  if (remaining->empty()) return JoinDone::kAlreadyMembers;

  if (auto healthy = checkAddNodes(*remaining, settings_); !healthy) {
    return Fail(healthy.error());
  }
  auto decision = handleJoinNetworking(*remaining, settings_, port);
  if (!decision) return Fail(std::move(decision.error()));

  if (decision->store_locally) {
    if (auto saved = saveAction(v1::kActionAdd, *remaining, user); !saved) {
      return Fail(fmt::format("add action to database failed, {}", saved.error()));
    }
  } else {
    // The forward acts on another networking with the administrator's
    // rights there; a caller without them must not borrow them.
    if (!caller_is_admin) {
      return Fail(fmt::format(
          "nodes=[{}] cannot join the networking of node={}, joining another networking needs "
          "the administrator.",
          IPs(*remaining), decision->target));
    }
    if (auto forwarded = addActionToRemote(*remaining, decision->target, settings_, port);
        !forwarded) {
      return Fail(forwarded.error());
    }
  }
  return JoinDone::kJoined;
}

Outcome NetworkingApiServer::DeleteAction(const std::vector<v1::Node>& posted,
                                          std::optional<std::string> user) const {
  std::vector<v1::Node> nodes = ReduceByIP(posted);
  if (nodes.empty()) return {};
  if (auto bounded = RefuseTooMany(nodes.size()); !bounded) return Fail(bounded.error());
  const int port = ApiPort();
  if (auto checked = checkNodeTypes(nodes, "remove from", port); !checked) {
    return Fail(checked.error());
  }

  auto rows = NetworkingNodes().Get({});
  if (!rows) return Fail(fmt::format("get nodes from db failed, {}", rows.error()));
  const auto members = MemberKeys(*rows);
  std::set<std::string> leaving;
  for (const v1::Node& node : nodes) {
    const std::string key = MemberKey(node.NodeType, node.IP);
    if (!members.contains(key)) {
      return Fail(
          fmt::format("cannot delete node={}, node_type={}, because node not in networking.",
                      node.IP, node.NodeType));
    }
    leaving.insert(key);
  }

  const bool server_remains = std::ranges::any_of(*rows, [&](const DBNetworkingNode& row) {
    return row.NodeType == v1::kNodeTypeServer &&
           !leaving.contains(MemberKey(row.NodeType, row.IP));
  });
  if (server_remains) {
    if (auto saved = saveAction(v1::kActionDelete, nodes, user); !saved) {
      return Fail(fmt::format("delete action to database failed, {}", saved.error()));
    }
    return {};
  }
  log::Info("Networking not had server node, it will been disband and delete all nodes info.");
  resetAllRemoteNodes(settings_.executor, *rows, port);
  return {};
}

}  // namespace quellith::networkingapi
