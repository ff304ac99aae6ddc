#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "pkg/api/v1/email_merge.h"
#include "pkg/api/v1/sync_limits.h"
#include "pkg/clientset/listing.h"
#include "pkg/clientset/peer_tokens.h"
#include "pkg/manager/gather_budget.h"
#include "pkg/manager/leader_sync.h"
#include "pkg/manager/push_ledger.h"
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

// Drops the rows of `type` that `keep` refuses; how many were dropped.
template <class Row, class Keep>
size_t DropRows(sync::NodeResources& result, const std::string& type, Keep keep) {
  auto it = result.find(type);
  if (it == result.end()) return 0;
  auto* list = std::get_if<std::vector<Row>>(&it->second);
  if (!list) return 0;
  return std::erase_if(*list, [&](const Row& row) { return !keep(row); });
}

// Keeps only the rows a member may hand the leader: node, device and task
// rows that are its own (a member must not write the leader's records of
// other nodes), and rows that carry the key they are stored by (a row
// without one would be stored under an empty name on every node).
void KeepOwnRows(sync::NodeResources& result, const std::string& ip) {
  size_t dropped = 0;
  dropped += DropRows<v1::DBNodeInfo>(result, "nodes",
                                      [&](const auto& row) { return row.IP.value_or("") == ip; });
  dropped += DropRows<sync::DBDeviceInfo>(result, "devices", [&](const auto& row) {
    return row.IP.value_or("") == ip && !row.Uuid.value_or("").empty();
  });
  dropped += DropRows<sync::DBTask>(result, "tasks", [&](const auto& row) {
    return row.HostIp.value_or("") == ip && !row.Name.empty();
  });
  dropped += DropRows<sync::DBUser>(result, "users",
                                    [](const auto& row) { return !row.UserName.empty(); });
  dropped += DropRows<sync::DBToken>(result, "tokens", [](const auto& row) {
    return !row.UserName.empty() && !row.Token.empty();
  });
  dropped += DropRows<sync::DBSecret>(result, "secrets",
                                      [](const auto& row) { return !row.Secret.empty(); });
  std::erase_if(result, [](const auto& entry) { return sync::RowCount(entry.second) == 0; });
  if (dropped > 0)
    log::Warning(
        "remote node={} answered {} rows of other nodes or without their key, dropped them.", ip,
        dropped);
}

bool AnsweredAnyRowType(const MemberResult& member) {
  return std::ranges::any_of(member.answered, [](const std::string& type) {
    return std::ranges::find(kRowTypes, type) != kRowTypes.end();
  });
}

// The leader's own copies of a silent member's node, device and task rows,
// marked as those of a member whose agent is down. A member of which the
// leader holds nothing gives nothing.
sync::NodeResources MarkSilentMember(const ResourceManager& rm, const std::string& ip,
                                     GatherBudget& budget) {
  MemberResult copies = getOneNodeResources(rm.clients, rm.executor, rm.nodeIp, rm.adminToken,
                                            MemberQuery(ip), kRowTypes, &budget);
  if (!AnsweredAnyRowType(copies))
    log::Error("mark silent remote node={} failed, the leader's copies could not be read.", ip);
  KeepOwnRows(copies.rows, ip);
  updateRemoteResourcesStatus(copies.rows);
  return std::move(copies.rows);
}

// The ledger forgets what the member acknowledged: the leader cannot vouch
// for what it holds now, so its next push is whole.
void ForgetMember(const ResourceManager& rm, const std::string& ip, std::string_view why) {
  if (rm.pushLedger == nullptr) return;
  rm.pushLedger->Forget(ip);
  log::Warning("remote node={} {}, it gets every record in its next push.", ip, why);
}

// Checks the member's store against the one that acknowledged the pushes
// by the signing secrets it holds, when their read came whole.
void CheckMemberStore(const ResourceManager& rm, const std::string& ip, const MemberResult& read) {
  if (rm.pushLedger == nullptr || std::ranges::find(read.whole, "secrets") == read.whole.end())
    return;
  std::vector<uint64_t> marks;
  if (auto it = read.rows.find("secrets"); it != read.rows.end())
    if (const auto* secrets = std::get_if<std::vector<sync::DBSecret>>(&it->second))
      marks = SecretMarks(*secrets);
  if (rm.pushLedger->CheckStore(ip, marks))
    log::Warning(
        "remote node={} lacks signing secrets it acknowledged, its store is not the one the "
        "pushes reached; it gets every record in its next push.",
        ip);
}

// One member's contribution to the gathering.
sync::NodeResources GatherMember(ResourceManager& rm, const v1::DBNetworkingNode& member,
                                 GatherBudget& budget) {
  auto token = rm.tokens.TokenFor(member.IP);
  if (!token) {
    log::Error("get remote node={} admin token failed, {}", member.IP, token.error());
    ForgetMember(rm, member.IP, "could not give its token");
    return MarkSilentMember(rm, member.IP, budget);
  }
  // Accounts come only from servers: an end-side node holds none the
  // networking needs and must not change them through what it answers.
  // (Its store is checked by its token alone: an emptied store refuses it.)
  const bool server = member.NodeType == v1::NodeType("server");
  MemberResult read =
      getOneNodeResources(rm.clients, rm.executor, member.IP, *token, MemberQuery(member.IP),
                          server ? kAllTypes : kRowTypes, &budget);
  // The client layer has already dropped the refused token from the cache.
  if (read.refusal) ForgetMember(rm, member.IP, "refused its token");
  KeepOwnRows(read.rows, member.IP);
  CheckMemberStore(rm, member.IP, read);
  if (!AnsweredAnyRowType(read)) {
    ForgetMember(rm, member.IP, "could not be read");
    sync::NodeResources marked = MarkSilentMember(rm, member.IP, budget);
    for (const char* type : {"secrets", "users", "tokens", "emails"})
      if (auto it = read.rows.find(type); it != read.rows.end())
        marked[type] = std::move(it->second);
    return marked;
  }
  // A remote without a heartbeat probe (some tests) marks nobody.
  if (rm.remote.alive && !rm.remote.alive(member.IP, "agent"))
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

namespace {

// One read's share of the gathering's budget, settled when the read ends.
class BudgetShare {
 public:
  explicit BudgetShare(GatherBudget* budget)
      : budget_(budget), reserved_(budget ? budget->Reserve() : 0) {}
  ~BudgetShare() {
    if (budget_) budget_->Settle(reserved_, kept_);
  }
  BudgetShare(const BudgetShare&) = delete;
  BudgetShare& operator=(const BudgetShare&) = delete;

  // False when the budget is spent: the read is not sent.
  bool granted() const { return !budget_ || reserved_ > 0; }
  size_t max_reply() const { return budget_ ? reserved_ : restful::kMaxListingReplyBytes; }
  void Keep(size_t bytes) { kept_ = bytes; }
  // Held while a reply is decoded (none without a budget).
  std::unique_lock<std::mutex> Decoding() {
    return budget_ ? std::unique_lock(budget_->decoding()) : std::unique_lock<std::mutex>();
  }

 private:
  GatherBudget* budget_;
  size_t reserved_;
  size_t kept_ = 0;
};

}  // namespace

MemberResult getOneNodeResources(const clientset::Clientset& clients, executor::Executor& pool,
                                 const std::string& ip, const std::string& token,
                                 const clientset::Conditions& query,
                                 const std::vector<std::string>& types, GatherBudget* budget) {
  MemberResult result;
  std::mutex mutex;
  pool.ForEach(types.size(), [&](size_t i) {
    const std::string& type = types[i];
    BudgetShare share(budget);
    if (!share.granted()) {
      log::Error("get remote node={} {} resources skipped, the gathering holds all it may.", ip,
                 type);
      return;
    }
    clientset::Conditions conditions = query;
    if (type == "tokens") conditions.insert_or_assign("token", token);
    auto data = ClientFor(clients, ip, type, token).Get(conditions, share.max_reply());
    if (!data) {
      log::Error("get remote node={} {} resources failed, {}", ip, type, data.error());
      if (data.error().Is(ErrorKind::kTokenRefused)) {
        std::lock_guard lock(mutex);
        if (!result.refusal) result.refusal = data.error().text();
      }
      return;
    }
    {
      std::lock_guard lock(mutex);
      result.answered.push_back(type);
    }
    if (data->empty() || data->text == "null") {
      log::Error("get resources from remote node failed, resources data is nil.");
      return;
    }
    auto decoding = share.Decoding();
    auto text = clientset::JsonText(*data);
    if (!text) {
      log::Error("get remote node={} {} resources failed, {}", ip, type, text.error());
      return;
    }
    const size_t reply_bytes = data->text.size();
    *data = v1::RawJson();  // the text alone is decoded
    auto rows = sync::convertStringToStructObject(type, *text);
    if (!rows) {
      log::Error("parse string to db{} failed, {}", type, rows.error());
      return;
    }
    if (sync::RowCount(*rows) == 0) {
      if (log::V(5)) log::Info("Not found {} resources from db.", type);
      std::lock_guard lock(mutex);
      result.whole.push_back(type);
      return;
    }
    share.Keep(reply_bytes);
    std::lock_guard lock(mutex);
    result.whole.push_back(type);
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

std::vector<sync::DBAlertEmail> mergeAlertEmails(const std::vector<sync::DBAlertEmail>& gathered,
                                                 const std::vector<sync::DBAlertEmail>& member) {
  if (gathered.empty()) return member;
  if (member.empty()) return gathered;
  auto merged = v1::MegreTwoEmails(gathered.front(), member.front());
  if (!merged) {
    log::Error("sync emails to leader failed, merge emails info error, {}", merged.error().text());
    return {};
  }
  merged->Model.UpdatedAt =
      std::max(gathered.front().Model.UpdatedAt, member.front().Model.UpdatedAt);
  return {std::move(*merged)};
}

sync::NodeResources getRemoteAllNodeResources(ResourceManager& rm, const Members& members) {
  std::vector<const v1::DBNetworkingNode*> others;
  for (const auto& member : members)
    if (member.IP != rm.nodeIp) others.push_back(&member);
  sync::NodeResources gathered;
  std::mutex mutex;     // the gatherer: member results taken as they arrive
  GatherBudget budget;  // across all members: one member cannot take the leader's memory
  rm.executor.ForEach(others.size(), [&](size_t i) {
    sync::NodeResources mine = GatherMember(rm, *others[i], budget);
    std::lock_guard lock(mutex);
    AddMemberResources(gathered, std::move(mine));
  });
  std::erase_if(gathered, [](const auto& entry) { return sync::RowCount(entry.second) == 0; });
  return gathered;
}

Outcome syncAllNodesResourcesToLeader(ResourceManager& rm, const Members& members,
                                      std::set<std::string>* unstored) {
  const sync::NodeResources gathered = getRemoteAllNodeResources(rm, members);
  std::vector<std::string> failures;
  for (const auto& [type, rows] : gathered) {
    // In requests the receiving route takes (a bounded number of rows each).
    for (const std::string& body : sync::RowsJsonChunks(rows, v1::kMaxSyncRows)) {
      auto stored = ClientFor(rm, rm.nodeIp, type, rm.adminToken).Sync(body, {"user-name=admin"});
      if (stored) continue;
      failures.push_back(fmt::format("sync remote {} to leader failed, {}", type, stored.error()));
      if (unstored) unstored->insert(type);
      break;
    }
  }
  if (!failures.empty())
    return std::unexpected(
        fmt::format("sync remote resources to leader failed, {}", JoinWith(failures, "; ")));
  return {};
}

Outcome handleRemoteNodesResources(ResourceManager& rm, const Members& members) {
  if (members.empty()) return {};
  if (members.size() == 1 && members.front().IP == rm.nodeIp) return {};
  // A type the leader could not store is not pushed this cycle (the push
  // would overwrite what the members hold with what the leader lacks); every
  // other type still reaches every member, whatever one member answered.
  std::set<std::string> unstored;
  const Outcome gathered = syncAllNodesResourcesToLeader(rm, members, &unstored);
  const Outcome pushed = syncLeaderResourcesToNodes(rm, members, unstored);
  if (!gathered && !pushed)
    return std::unexpected(JoinWith({gathered.error().text(), pushed.error().text()}, "\n"));
  return gathered ? pushed : gathered;
}

}  // namespace quellith::manager
