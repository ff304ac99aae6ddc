// The operations of the service that act on this node's tables alone (the
// display of the leader also probes its daemons).
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>
#include <variant>

#include "pkg/api/v1/datetime.h"
#include "pkg/api/v1/generators.h"
#include "pkg/api/v1/json.h"
#include "pkg/api/v1/port.h"
#include "pkg/apiserver/handler/networking/networking_server.h"
#include "pkg/apiserver/handler/oauth/admin.h"
#include "pkg/apiserver/handler/oauth/secret_server.h"
#include "pkg/apiserver/handler/oauth/token_server.h"
#include "pkg/apiserver/handler/oauth/user_server.h"
#include "pkg/database/all/all_tables.h"
#include "util/common/hostname.h"
#include "util/db/registry.h"
#include "util/log/log.h"
#include "util/result/result.h"

namespace quellith::networkingapi {
namespace {

using database::DBNetworkingAction;
using database::NetworkingActions;
using database::DBNetworkingNode;
using database::NetworkingNodes;

constexpr std::string_view kStatusReady = "Ready";
constexpr std::string_view kStatusRunning = "Running";

std::unexpected<std::string> Fail(std::string text) { return std::unexpected(std::move(text)); }

// The store of the member rows, whose change count tells when what was read
// of them is current.
std::shared_ptr<db::Store> MembersStore() {
  return db::GetDB(NetworkingNodes().info().collection);
}

// The members that are "Ready" or "Running", and the servers among them.
Result<ValidNodeNums> ReadValidNodeNums() {
  auto rows = NetworkingNodes().Get({});
  if (!rows) return Fail(fmt::format("get nodes info from db failed, {}", rows.error()));
  ValidNodeNums nums;
  for (const auto& row : *rows) {
    if (row.Status != kStatusRunning && row.Status != kStatusReady) continue;
    ++nums.members;
    if (row.NodeType == v1::kNodeTypeServer) ++nums.servers;
  }
  return nums;
}

// The incoming actions that are not among the newest stored ones (by
// version, whatever their kind), in ascending version order, ids cleared.
Result<std::vector<DBNetworkingAction>> NewActions(std::vector<DBNetworkingAction> incoming) {
  auto newest = NetworkingActions().Get({{"limit", static_cast<int64_t>(incoming.size())}});
  if (!newest) return Fail(std::move(newest.error()));
  std::set<int64_t> held;
  for (const auto& row : *newest) {
    if (row.Version) held.insert(*row.Version);
  }
  std::erase_if(incoming, [&](const DBNetworkingAction& a) { return held.contains(*a.Version); });
  for (auto& action : incoming) action.ID = 0;  // the table numbers them anew
  std::stable_sort(incoming.begin(), incoming.end(),
                   [](const auto& a, const auto& b) { return *a.Version < *b.Version; });
  return incoming;
}

Outcome syncActionsToDB(const std::vector<DBNetworkingAction>& actions) {
  if (actions.empty()) return {};
  auto fresh = NewActions(actions);
  if (!fresh) return Fail(std::move(fresh.error()));
  for (auto& action : *fresh) {
    if (auto synced = NetworkingActions().Sync(action); !synced) {
      return Fail(std::move(synced.error()));
    }
  }
  return {};
}

Outcome syncNetwokingNodesToDB(const NetworkingSyncInfo& info) {
  auto stored = NetworkingNodes().Get({});
  if (!stored) return Fail(std::move(stored.error()));
  std::set<std::string> kept;
  for (const auto& entry : info.UpdateNodes)
    kept.insert(MemberKey(entry.Node.NodeType, entry.Node.IP));

  std::vector<v1::Node> deletions;
  for (const auto& entry : info.DeleteNodes) deletions.push_back(entry.Node);
  for (const auto& row : *stored) {
    if (!kept.contains(MemberKey(row.NodeType, row.IP))) {
      deletions.push_back(v1::Node{.IP = row.IP, .NodeType = row.NodeType});
    }
  }
  std::set<std::string> seen;
  std::erase_if(deletions, [&](const v1::Node& n) {
    return !seen.insert(MemberKey(n.NodeType, n.IP)).second;
  });

  for (size_t order = 0; order < info.UpdateNodes.size(); ++order) {
    const v1::NodeCommon& entry = info.UpdateNodes[order];
    DBNetworkingNode row;
    row.IP = entry.Node.IP;
    row.NodeType = entry.Node.NodeType;
    row.HostName = entry.HostName;
    row.Status = entry.Status;
    // Present even when empty, so a cleared reason or ready text clears the
    // stored one.
    row.Ready = entry.Ready;
    row.Reason = entry.Reason;
    row.VerificationCode = entry.VerificationCode;
    row.RelativeOrder = static_cast<int>(order);
    row.LastVersion = entry.LastVersion;
    if (auto written = NetworkingNodes().CreateOrUpdate(row); !written) {
      return Fail(fmt::format("sync create or update database nodes failed, nodeIp={}, err={}",
                              entry.Node.IP, written.error()));
    }
  }
  for (const auto& node : deletions) {
    if (auto removed = NetworkingNodes().RemoveMember(node.IP, node.NodeType); !removed) {
      return Fail(std::move(removed.error()));
    }
  }
  return {};
}

v1::NetworkingNode ConvertRow(const DBNetworkingNode& row) {
  v1::NetworkingNode node;
  node.NodeIP = row.IP;
  node.NodeType = row.NodeType;
  node.HostName = row.HostName;
  node.State = row.Status.value_or("");
  node.Ready = row.Ready.value_or("");
  node.Resaon = row.Reason.value_or("");
  node.VerificationCode = row.VerificationCode;
  node.RelativeOrder = row.RelativeOrder;
  v1::Timestamp times;
  times.CreatedTime = row.Model.CreatedAt;
  times.UpdatedTime = row.Model.UpdatedAt;
  times.DeleteTime = row.Model.DeletedAt;
  node.Timestamp = times;
  return node;
}

}  // namespace

int NetworkingApiServer::ApiPort() const {
  return settings_.api_port != 0 ? settings_.api_port : v1::APIServerPort();
}

Outcome NetworkingApiServer::Sync(const std::optional<NetworkingSyncInfo>& info) const {
  if (!info) return Fail("need sync data is nil");
  // Checked before anything is written: a versionless action has no place
  // in the order the actions are stored in.
  for (const auto& action : info->SyncActions) {
    if (!action.Version) {
      return Fail(fmt::format(
          "sync actions to database failed, the action id={} of nodes={} has no version.",
          action.ID, action.Nodes.value_or("")));
    }
  }
  if (auto synced = syncActionsToDB(info->SyncActions); !synced) {
    return Fail(fmt::format("sync actions to database failed, {}", synced.error()));
  }
  if (auto synced = syncNetwokingNodesToDB(*info); !synced) {
    return Fail(fmt::format("sync nodes to database failed, {}", synced.error()));
  }
  return {};
}

Result<std::vector<DBNetworkingNode>> NetworkingApiServer::GetNodes(
    const db::Conditions& conditions) const {
  auto rows = NetworkingNodes().Get(conditions);
  if (!rows) return Fail(std::move(rows.error()));
  return rows;
}

Result<std::vector<DBNetworkingAction>> NetworkingApiServer::GetAction(
    const db::Conditions& conditions) const {
  auto rows = NetworkingActions().Get(conditions);
  if (!rows) return Fail(fmt::format("get action data from database failed, {}", rows.error()));
  return rows;
}

Result<DBNetworkingNode> NetworkingApiServer::GetLeader() const {
  // Asked by every listing on a member of a networking: kept while the
  // members' store has had no commit.
  return leader_->Get(MembersStore(), [] { return NetworkingNodes().GetLeader(); });
}

Result<ValidNodeNums> NetworkingApiServer::GetValidNodeNums() const {
  // Every forwarded-or-not decision of a listing asks this: kept while the
  // members' store has had no commit.
  return valid_nums_->Get(MembersStore(), ReadValidNodeNums);
}

Result<std::optional<v1::Networking>> NetworkingApiServer::GetNetworkingDetail() const {
  auto rows = NetworkingNodes().Get({});
  if (!rows) return Fail(fmt::format("get nodes from database failed, {}", rows.error()));
  if (rows->empty()) return std::nullopt;

  v1::Networking view;
  view.TypeMeta.Kind = "Networking";
  const DBNetworkingNode* leader = nullptr;
  for (const auto& row : *rows) {
    if (!row.RelativeOrder) continue;  // not placed: neither listed nor counted
    if (*row.RelativeOrder == 0 && row.NodeType == v1::kNodeTypeServer) {
      leader = &row;  // a later one replaces an earlier one
      continue;
    }
    view.Status.Nodes.push_back(ConvertRow(row));
  }
  if (leader != nullptr) {
    if (leader->LastVersion) view.ObjectMeta.ResourceVersion = *leader->LastVersion;
    v1::NetworkingNode shown = ConvertRow(*leader);
    const healthz::HealthSummary health =
        settings_.executor != nullptr
            ? healthz::CheckAllServersHealthz(leader->IP, *settings_.executor, settings_.heartbeat)
            : healthz::CheckAllServersHealthz(leader->IP, settings_.heartbeat);
    shown.State = health.state;
    shown.Ready = health.ratio;
    shown.Resaon = health.unhealthy;
    view.Status.Leader = std::move(shown);
  }
  view.Status.Total = static_cast<int>(view.Status.Nodes.size()) + 1;
  return view;
}

Outcome NetworkingApiServer::Clear(std::string_view resource) const {
  Outcome cleared;
  if (resource == "all") {
    cleared = database::ClearAllTables();
  } else if (resource == "nodes") {
    cleared = NetworkingNodes().ClearTable();
  } else if (resource == "actions") {
    cleared = NetworkingActions().ClearTable();
  } else {
    return Fail("Unknown resource type.");
  }
  if (!cleared) return Fail(std::move(cleared.error()));
  return {};
}

Outcome NetworkingApiServer::Reset() const {
  // Read before anything is emptied: without the password the node could
  // not get its administrator back and would be left without one.
  auto admin = oauth::AdminUserForm();
  if (!admin) return Fail(std::move(admin.error()));
  auto ip = util::GetIPFromLocalConfig(settings_.env_file);
  if (!ip) return Fail(std::move(ip.error()));
  auto node_type = util::GetNodeTypeFromLocalConfig(settings_.env_file);
  if (!node_type) return Fail(std::move(node_type.error()));

  if (auto cleared = database::ClearAllTables(); !cleared) return Fail(std::move(cleared.error()));

  // resetSystemOauth: a new signing secret, then the administrator and its
  // token signed by it.
  if (auto made = oauth::SecretAPIServer().Create(); !made) return Fail(std::move(made.error()));
  if (auto made = oauth::UserAPIServer().Create(*admin); !made) {
    return Fail(std::move(made.error()));
  }
  if (auto made = oauth::TokenAPIServer().Create(*admin); !made) {
    return Fail(std::move(made.error()));
  }
  log::Info("Reset admin oauth success.");

  // resetLocalNetworkingNode
  auto host = util::GetHostName();
  if (!host) return Fail(std::move(host.error()));
  DBNetworkingNode row;
  row.IP = std::move(*ip);
  row.NodeType = std::move(*node_type);
  row.HostName = std::move(*host);
  row.Status = std::string(kStatusRunning);
  row.Ready = fmt::format("{}/{}", 4, 4);
  row.VerificationCode = v1::GenVerificationCode();
  row.RelativeOrder = 0;
  row.LastVersion = v1::Time::Now().UnixMillis();
  if (auto written = NetworkingNodes().CreateOrUpdate(row); !written)
    return Fail(std::move(written.error()));
  return {};
}

}  // namespace quellith::networkingapi
