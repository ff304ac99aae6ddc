#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "pkg/api/v1/converters.h"
#include "pkg/clientset/listing.h"
#include "pkg/manager/leader_sync.h"
#include "pkg/manager/sync_client.h"
#include "pkg/manager/workers.h"
#include "util/executor/executor.h"
#include "util/log/log.h"

namespace quellith::manager {
namespace {

const std::vector<std::string> kRowTypes = {"nodes", "devices", "tasks"};
const std::vector<std::string> kAllTypes = {"nodes", "devices", "tasks", "secrets",
                                            "users", "tokens",  "emails"};
constexpr std::string_view kAgentDown = "AgentServerFailed";

clientset::Conditions MemberQuery(const std::string& ip) {
  return {{"sync", "true"}, {"ip", ip}, {"user-name", "admin"}};
}

// Appends `more` to the rows of the same type in `into`.
void Append(sync::Rows& into, sync::Rows&& more) {
  if (std::holds_alternative<std::monostate>(into)) {
    into = std::move(more);
    return;
  }
  std::visit(
      [&](auto& list) {
        using List = std::decay_t<decltype(list)>;
        if constexpr (!std::is_same_v<List, std::monostate>) {
          if (auto* extra = std::get_if<List>(&more)) {
            list.insert(list.end(), std::make_move_iterator(extra->begin()),
                        std::make_move_iterator(extra->end()));
          }
        }
      },
      into);
}

template <class Row, class Owner>
size_t DropForeign(sync::Rows& rows, const std::string& ip, Owner owner) {
  auto* list = std::get_if<std::vector<Row>>(&rows);
  if (!list) return 0;
  return std::erase_if(*list, [&](const Row& row) { return owner(row) != ip; });
}

// Keeps only the node, device and task rows that are the member's own: a
// member must not write the leader's records of other nodes.
void KeepOwnRows(sync::NodeResources& result, const std::string& ip) {
  size_t dropped = 0;
  auto ipOf = [](const auto& row) { return row.IP.value_or(""); };
  if (auto it = result.find("nodes"); it != result.end())
    dropped += DropForeign<v1::DBNodeInfo>(it->second, ip, ipOf);
  if (auto it = result.find("devices"); it != result.end())
    dropped += DropForeign<sync::DBDeviceInfo>(it->second, ip, ipOf);
  if (auto it = result.find("tasks"); it != result.end())
    dropped += DropForeign<sync::DBTask>(
        it->second, ip, [](const sync::DBTask& task) { return task.HostIp.value_or(""); });
  std::erase_if(result, [](const auto& entry) { return sync::RowCount(entry.second) == 0; });
  if (dropped > 0)
    log::Warning("remote node={} answered {} rows of other nodes, dropped them.", ip, dropped);
}

bool AnsweredAnyRowType(const MemberResult& member) {
  return std::ranges::any_of(member.answered, [](const std::string& type) {
    return std::ranges::find(kRowTypes, type) != kRowTypes.end();
  });
}

// The leader's own copies of a silent member's node, device and task rows,
// marked as those of a member whose agent is down. A member of which the
// leader holds nothing gives nothing.
sync::NodeResources MarkSilentMember(const ResourceManager& rm, const std::string& ip) {
  MemberResult copies =
      getOneNodeResources(rm, rm.nodeIp, rm.adminToken, MemberQuery(ip), kRowTypes);
  if (!AnsweredAnyRowType(copies))
    log::Error("mark silent remote node={} failed, the leader's copies could not be read.", ip);
  KeepOwnRows(copies.rows, ip);
  updateRemoteResourcesStatus(copies.rows);
  return std::move(copies.rows);
}

// One member's contribution to the gathering.
sync::NodeResources GatherMember(ResourceManager& rm, const v1::DBNetworkingNode& member) {
  auto token = rm.tokens.TokenFor(member.IP);
  if (!token) {
    log::Error("get remote node={} admin token failed, {}", member.IP, token.error());
    return MarkSilentMember(rm, member.IP);
  }
  // Accounts come only from servers: an end-side node holds none the
  // networking needs and must not change them through what it answers.
  const bool server = member.NodeType == v1::NodeType("server");
  MemberResult read = getOneNodeResources(rm, member.IP, *token, MemberQuery(member.IP),
                                          server ? kAllTypes : kRowTypes);
  if (!AnsweredAnyRowType(read)) {
    sync::NodeResources marked = MarkSilentMember(rm, member.IP);
    for (const char* type : {"secrets", "users", "tokens", "emails"})
      if (auto it = read.rows.find(type); it != read.rows.end())
        marked[type] = std::move(it->second);
    return marked;
  }
  KeepOwnRows(read.rows, member.IP);
  // A backend without a heartbeat probe (some tests) marks nobody.
  if (rm.backend.agent_alive && !rm.backend.agent_alive(member.IP))
    updateRemoteResourcesStatus(read.rows);
  return std::move(read.rows);
}

// Takes one member's rows into the gathered result.
void AddMemberResources(sync::NodeResources& gathered, sync::NodeResources&& member) {
  for (auto& [type, rows] : member) {
    if (type == "emails") {
      auto* mine = std::get_if<std::vector<sync::DBAlertEmail>>(&rows);
      auto* so_far = std::get_if<std::vector<sync::DBAlertEmail>>(&gathered[type]);
      auto merged = mergeAlertEmails(so_far ? *so_far : std::vector<sync::DBAlertEmail>{},
                                     mine ? *mine : std::vector<sync::DBAlertEmail>{});
      if (merged.empty())
        gathered.erase(type);
      else
        gathered[type] = std::move(merged);
      continue;
    }
    Append(gathered[type], std::move(rows));
  }
}

}  // namespace

MemberResult getOneNodeResources(const ResourceManager& rm, const std::string& ip,
                                 const std::string& token, const clientset::Conditions& query,
                                 const std::vector<std::string>& types) {
  return getOneNodeResources(rm.clients, rm.executor, ip, token, query, types);
}

MemberResult getOneNodeResources(const clientset::Clientset& clients, executor::Executor& pool,
                                 const std::string& ip, const std::string& token,
                                 const clientset::Conditions& query,
                                 const std::vector<std::string>& types) {
  MemberResult result;
  std::mutex mutex;
  pool.ForEach(types.size(), [&](size_t i) {
    const std::string& type = types[i];
    clientset::Conditions conditions = query;
    if (type == "tokens") conditions.insert_or_assign("token", token);
    auto data = ClientFor(clients, ip, type, token).Get(conditions);
    if (!data) {
      log::Error("get remote node={} {} resources failed, {}", ip, type, data.error());
      return;
    }
    std::lock_guard lock(mutex);
    result.answered.push_back(type);
    if (data->empty() || data->text == "null") {
      log::Error("get resources from remote node failed, resources data is nil.");
      return;
    }
    auto text = clientset::JsonText(*data);
    if (!text) {
      log::Error("get remote node={} {} resources failed, {}", ip, type, text.error());
      return;
    }
    auto rows = sync::convertStringToStructObject(type, *text);
    if (!rows) {
      log::Error("parse string to db{} failed, {}", type, rows.error());
      return;
    }
    if (sync::RowCount(*rows) == 0) {
      if (log::V(5)) log::Info("Not found {} resources from db.", type);
      return;
    }
    result.rows[type] = std::move(*rows);
  });
  return result;
}

void updateRemoteResourcesStatus(sync::NodeResources& result) {
  const std::string reason(kAgentDown);
  if (auto it = result.find("nodes"); it != result.end())
    if (auto* nodes = std::get_if<std::vector<v1::DBNodeInfo>>(&it->second))
      for (auto& node : *nodes) {
        node.Status = v1::NodeStateType("Failed");
        node.Reason = reason;
      }
  if (auto it = result.find("tasks"); it != result.end())
    if (auto* tasks = std::get_if<std::vector<sync::DBTask>>(&it->second))
      for (auto& task : *tasks) {
        task.State = v1::TaskStatusType("Unknown");
        task.Reason = reason;
      }
  if (auto it = result.find("devices"); it != result.end())
    if (auto* devices = std::get_if<std::vector<sync::DBDeviceInfo>>(&it->second))
      for (auto& device : *devices) {
        device.Status = v1::StateType("Unknown");
        device.Reason = reason;
      }
}

namespace {

// The union of two receiver lists: the first's entries, then the second's
// not yet present. An absent side gives the other side's text.
Result<std::optional<std::string>> UniteLists(const std::optional<std::string>& first,
                                              const std::optional<std::string>& second) {
  if (!first) return second;
  if (!second) return first;
  auto left = v1::ConvertString2Lists(*first);
  if (!left) return ErrorOf(left);
  auto right = v1::ConvertString2Lists(*second);
  if (!right) return ErrorOf(right);
  for (auto& entry : *right)
    if (std::ranges::find(*left, entry) == left->end()) left->push_back(std::move(entry));
  auto text = v1::ConvertLists2String(*left);
  if (!text) return ErrorOf(text);
  return std::optional<std::string>(std::move(*text));
}

}  // namespace

std::vector<sync::DBAlertEmail> mergeAlertEmails(const std::vector<sync::DBAlertEmail>& gathered,
                                                 const std::vector<sync::DBAlertEmail>& member) {
  if (gathered.empty()) return member;
  if (member.empty()) return gathered;
  sync::DBAlertEmail merged = gathered.front();
  const sync::DBAlertEmail& other = member.front();
  auto receivers = UniteLists(merged.Receviers, other.Receviers);
  auto cc = receivers ? UniteLists(merged.CcReceviers, other.CcReceviers) : receivers;
  if (!receivers || !cc) {
    log::Error("sync emails to leader failed, merge emails info error, {}",
               receivers ? cc.error().text() : receivers.error().text());
    return {};
  }
  merged.Receviers = std::move(*receivers);
  merged.CcReceviers = std::move(*cc);
  merged.Model.UpdatedAt = std::max(merged.Model.UpdatedAt, other.Model.UpdatedAt);
  return {std::move(merged)};
}

sync::NodeResources getRemoteAllNodeResources(ResourceManager& rm, const Members& members) {
  std::vector<const v1::DBNetworkingNode*> others;
  for (const auto& member : members)
    if (member.IP != rm.nodeIp) others.push_back(&member);
  sync::NodeResources gathered;
  std::mutex mutex;  // the gatherer: member results taken as they arrive
  rm.executor.ForEach(others.size(), [&](size_t i) {
    sync::NodeResources mine = GatherMember(rm, *others[i]);
    std::lock_guard lock(mutex);
    AddMemberResources(gathered, std::move(mine));
  });
  std::erase_if(gathered, [](const auto& entry) { return sync::RowCount(entry.second) == 0; });
  return gathered;
}

Outcome syncAllNodesResourcesToLeader(ResourceManager& rm, const Members& members) {
  const sync::NodeResources gathered = getRemoteAllNodeResources(rm, members);
  std::vector<std::string> failures;
  for (const auto& [type, rows] : gathered) {
    auto stored = ClientFor(rm, rm.nodeIp, type, rm.adminToken)
                      .Sync(sync::RowsJson(rows), {"user-name=admin"});
    if (!stored)
      failures.push_back(fmt::format("sync remote {} to leader failed, {}", type, stored.error()));
  }
  if (!failures.empty())
    return std::unexpected(
        fmt::format("sync remote resources to leader failed, {}", JoinWith(failures, "; ")));
  return {};
}

Outcome handleRemoteNodesResources(ResourceManager& rm, const Members& members) {
  if (members.empty()) return {};
  if (members.size() == 1 && members.front().IP == rm.nodeIp) return {};
  if (auto gathered = syncAllNodesResourcesToLeader(rm, members); !gathered) return gathered;
  return syncLeaderResourcesToNodes(rm, members);
}

}  // namespace quellith::manager
