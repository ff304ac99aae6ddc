// The leader's synchronisation: merging the members' join and leave actions,
// probing the members, pushing the member list and resetting removed nodes.
#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <utility>

#include "pkg/api/v1/json.h"
#include "pkg/api/v1/rows.h"
#include "pkg/api/v1/validation.h"
#include "pkg/clientset/peer_tokens.h"
#include "pkg/networking/action_check.h"
#include "pkg/networking/networking_node.h"
#include "util/executor/executor.h"
#include "util/log/excerpt.h"
#include "util/log/log.h"

namespace quellith::networking {
namespace {

// One member's fetch: the actions taken from it and the newest entry per
// node they name, the damaged ones left out, the version of the first
// action its bound held back, or why the member could not be read.
struct actionNode {
  std::vector<ActionRecord> actions;
  std::vector<v1::NodeCommon> nodes;
  std::vector<std::pair<ActionRecord, std::string>> damaged;
  std::optional<int64_t> held_back;
  std::string error;
};

std::string Key(const v1::NodeCommon& entry) { return entry.Node.NodeType + "/" + entry.Node.IP; }

int64_t VersionOf(const v1::NodeCommon& entry) { return entry.LastVersion.value_or(0); }

struct Newest {
  std::vector<v1::NodeCommon> entries;
  int64_t version = 0;
};

// Per node, every entry carrying that node's highest version (ties all
// stay), in list order; and the highest version of the whole list.
Newest NewestPerNode(const std::vector<v1::NodeCommon>& entries) {
  std::map<std::string, int64_t> highest;
  Newest newest;
  for (const auto& entry : entries) {
    auto [it, inserted] = highest.try_emplace(Key(entry), VersionOf(entry));
    if (!inserted && VersionOf(entry) > it->second) it->second = VersionOf(entry);
    newest.version = std::max(newest.version, VersionOf(entry));
  }
  for (const auto& entry : entries) {
    if (VersionOf(entry) == highest[Key(entry)]) newest.entries.push_back(entry);
  }
  return newest;
}

// Keeps the first entry of each node.
std::vector<v1::NodeCommon> FirstPerNode(std::vector<v1::NodeCommon> entries) {
  std::set<std::string> seen;
  std::vector<v1::NodeCommon> out;
  for (auto& entry : entries) {
    if (seen.insert(Key(entry)).second) out.push_back(std::move(entry));
  }
  return out;
}

// The member list for a log line: at most kMaxLoggedEntries entries, then
// how many more there are.
std::string LogEntries(const std::vector<v1::NodeCommon>& entries) {
  if (entries.size() <= kMaxLoggedEntries) return NodesLogJson(entries);
  std::vector<v1::NodeCommon> head(entries.begin(), entries.begin() + kMaxLoggedEntries);
  return fmt::format("{} and {} more", NodesLogJson(head), entries.size() - kMaxLoggedEntries);
}

// Oldest first; the row key orders one version's actions the same way in
// every cycle.
bool OlderVersion(const ActionRecord& a, const ActionRecord& b) {
  return std::pair(a.Version.value_or(0), a.ID) < std::pair(b.Version.value_or(0), b.ID);
}

// The member's sound actions, oldest first, at most kMaxActionsPerMember of
// them: the cut falls between two versions, so the next fetch, asked from
// just below the first action held back, misses none.
void TakeActions(std::vector<ActionRecord> served, const VersionWindow& window, actionNode& out) {
  std::sort(served.begin(), served.end(), OlderVersion);
  std::vector<v1::NodeCommon> entries;
  for (auto& action : served) {
    auto named = CheckedEntries(action, window);
    if (!named) {
      out.damaged.emplace_back(std::move(action), std::move(named.error()));
      continue;
    }
    if (out.actions.size() >= kMaxActionsPerMember) {
      out.held_back = *action.Version;
      break;
    }
    entries.insert(entries.end(), named->begin(), named->end());
    out.actions.push_back(std::move(action));
  }
  if (out.held_back) {
    const int64_t cut = *out.held_back;
    std::erase_if(out.actions, [cut](const ActionRecord& a) { return *a.Version >= cut; });
    std::erase_if(entries, [cut](const v1::NodeCommon& e) { return *e.LastVersion >= cut; });
  }
  out.nodes = NewestPerNode(entries).entries;
}

}  // namespace

void NetworkingNode::Sync() {
  if (!IsLeader) {
    log::Info("only leader node can sync nodelist information.");
    return;
  }
  log::Info("Networking leader begin sync data...");
  getAndMergeActionForNodes();
  updateAlivesAndDiesStatusForNodes();
  syncNodesForNetworking();
}

bool NetworkingNode::ReportDamage(const std::string& ip, const ActionRecord& action,
                                  const std::string& why, bool print) {
  if (reportedDamage.size() >= kMaxRememberedDamage) reportedDamage.clear();
  const std::string key =
      fmt::format("{}/{}/{}", ip, action.ID,
                  action.Version ? std::to_string(*action.Version) : std::string("none"));
  if (!reportedDamage.insert(key).second) return false;
  if (print) {
    log::Error(
        "sync get nodelist from remote nodes error, {} (member={}, action id={}), the action is "
        "left out.",
        why, ip, action.ID);
  }
  return true;
}

void NetworkingNode::getAndMergeActionForNodes() {
  // A member that no request could have named (an address that does not
  // parse, a type no node has) can be neither asked nor reset: it only
  // lingers, so the list drops it.
  std::erase_if(Nodes, [&](const v1::NodeCommon& entry) {
    auto valid = v1::Validation(entry.Node.IP, entry.Node.NodeType);
    if (valid) return false;
    log::Error("Networking drops member ip={} node_type={} from the list, {}",
               log::Excerpt(entry.Node.IP), log::Excerpt(entry.Node.NodeType),
               log::Excerpt(valid.error(), 160));
    return true;
  });

  std::vector<std::string> asked;
  for (const auto& entry : Nodes) {
    if (entry.Status != std::string(healthz::kStateFailed)) asked.push_back(entry.Node.IP);
  }
  const std::string version = std::to_string(LastVersion + 1);
  std::vector<actionNode> fetched(asked.size());
  executor->ForEach(
      asked.size(),
      [&](size_t i) {
        actionNode& out = fetched[i];
        auto actions = peers::ListDecoded<ActionRecord>(
            *remote.servers, asked[i], "", peers::Listing::kActions, {{"version", version}},
            kMaxActionsReplyBytes);
        if (!actions) {
          out.error = fmt::format("get actions from database failed, {}",
                                  log::Excerpt(actions.error(), 200));
          return;
        }
        // The leader's clock, read once the reply is here: nothing a member
        // recorded can be newer than this unless its clock runs ahead.
        TakeActions(std::move(*actions), {.from = LastVersion + 1, .until = NowMillis()}, out);
        log::Info("get remote node's={} actions, actions_nodes={}.", asked[i],
                  LogEntries(out.nodes));
      },
      kMaxPeersInFlight);

  int64_t highest = std::numeric_limits<int64_t>::max();
  std::vector<ActionRecord> actions;
  std::vector<v1::NodeCommon> entries;
  for (size_t i = 0; i < fetched.size(); ++i) {
    actionNode& member = fetched[i];
    if (!member.error.empty()) {
      log::Error("sync get nodelist from remote nodes error, {}", member.error);
      highest = LastVersion;
      continue;
    }
    size_t fresh = 0;
    for (const auto& [action, why] : member.damaged) {
      if (ReportDamage(asked[i], action, why, fresh < kMaxDamageLinesPerMember)) ++fresh;
    }
    if (fresh > kMaxDamageLinesPerMember) {
      log::Error(
          "sync get nodelist from remote nodes error, member={} served {} more damaged actions, "
          "they are left out.",
          asked[i], fresh - kMaxDamageLinesPerMember);
    }
    if (member.held_back) {
      log::Info(
          "Networking takes {} actions of member={} this cycle, the rest from version={} on "
          "in the next.",
          member.actions.size(), asked[i], *member.held_back);
      highest = std::min(highest, *member.held_back - 1);
    }
    actions.insert(actions.end(), member.actions.begin(), member.actions.end());
    entries.insert(entries.end(), member.nodes.begin(), member.nodes.end());
  }

  auto merged = mergeAndDivideNodesForNetworking(entries, highest);
  log::Info("merge networking all actions nodes, syncNodes: {}, deleteNodes: {}.",
            LogEntries(merged.nodes), LogEntries(merged.deletes));
  Nodes = std::move(merged.nodes);
  Deletes = std::move(merged.deletes);

  LimitActions.clear();
  if (actions.empty()) return;
  auto newest = peers::ListDecoded<ActionRecord>(
      *remote.servers, IP, "", peers::Listing::kActions,
      {{"version", std::string("0")}, {"limit", std::to_string(syncActionsNums)}},
      kMaxActionsReplyBytes);
  if (newest) {
    // Only sound rows travel: a damaged one in the leader's own table
    // would make every member refuse the push.
    const VersionWindow window{.from = std::numeric_limits<int64_t>::min(), .until = NowMillis()};
    for (auto& action : *newest) {
      if (auto named = CheckedEntries(action, window); !named) {
        ReportDamage(IP, action, named.error(), /*print=*/true);
        continue;
      }
      LimitActions.push_back(std::move(action));
    }
  } else {
    log::Error("get limit={} actions from leader database failed, {}", syncActionsNums,
               log::Excerpt(newest.error(), 200));
  }
  LimitActions.insert(LimitActions.end(), actions.begin(), actions.end());
}

MergeResult NetworkingNode::mergeAndDivideNodesForNetworking(
    const std::vector<v1::NodeCommon>& fetched, int64_t highest) const {
  MergeResult result{.nodes = Nodes, .deletes = {}};
  if (fetched.empty()) return result;
  const Newest newest = NewestPerNode(fetched);
  std::vector<v1::NodeCommon> added;
  std::vector<v1::NodeCommon> removed;
  for (const auto& entry : newest.entries) {
    if (entry.LastAction == v1::kActionAdd) {
      added.push_back(entry);
    } else if (entry.LastAction == v1::kActionDelete) {
      removed.push_back(entry);
    } else {
      log::Error("Unknown action type.");
    }
  }
  if (!added.empty()) {
    result.nodes.insert(result.nodes.end(), added.begin(), added.end());
    result.nodes = FirstPerNode(std::move(result.nodes));
  }
  if (!removed.empty()) {
    result.deletes = FirstPerNode(std::move(removed));
    std::set<std::string> gone;
    for (const auto& entry : result.deletes) gone.insert(Key(entry));
    std::erase_if(result.nodes, [&](const v1::NodeCommon& e) { return gone.contains(Key(e)); });
  }
  // After a failed fetch the watermark stays where it was, so the next
  // cycle asks every member again from there; a member's bound keeps it
  // below what that member still holds back.
  const int64_t version = std::max(LastVersion, std::min(newest.version, highest));
  for (auto& entry : result.nodes) entry.LastVersion = version;
  return result;
}

void NetworkingNode::updateAlivesAndDiesStatusForNodes() {
  if (!IsLeader) return;
  std::vector<std::string> probed;
  for (const auto& entry : Nodes) {
    if (entry.Node.IP != IP) probed.push_back(entry.Node.IP);
  }
  std::vector<healthz::HealthSummary> health(probed.size());
  executor->ForEach(
      probed.size(), [&](size_t i) { health[i] = remote.probe(probed[i]); }, kMaxPeersInFlight);
  std::map<std::string, healthz::HealthSummary> by_ip;
  for (size_t i = 0; i < probed.size(); ++i) by_ip[probed[i]] = health[i];

  std::vector<v1::NodeCommon> local;
  std::vector<v1::NodeCommon> servers;
  std::vector<v1::NodeCommon> end_sides;
  Dies.clear();
  for (auto entry : Nodes) {
    if (entry.Node.IP == IP) {
      entry.Status = std::string(healthz::kStateReady);
      entry.Ready = fmt::format("{}/{}", 4, 4);
      entry.Reason.clear();
      local.push_back(std::move(entry));
      continue;
    }
    const auto& stats = by_ip[entry.Node.IP];
    entry.Status = stats.state;
    entry.Ready = stats.ratio;
    entry.Reason = stats.unhealthy;
    if (stats.state == healthz::kStateFailed) {
      Dies.push_back(std::move(entry));
    } else if (entry.Node.NodeType == v1::kNodeTypeServer) {
      servers.push_back(std::move(entry));
    } else {
      end_sides.push_back(std::move(entry));
    }
  }
  Alives = std::move(local);
  Alives.insert(Alives.end(), servers.begin(), servers.end());
  Alives.insert(Alives.end(), end_sides.begin(), end_sides.end());
  Nodes = Alives;
  Nodes.insert(Nodes.end(), Dies.begin(), Dies.end());
  log::Info("update networking nodes status, alives nodes={}, dies nodes={}", NodesLogJson(Alives),
            NodesLogJson(Dies));
}

Outcome NetworkingNode::ResetRemovedNode(const v1::NodeCommon& removed) const {
  const std::string& ip = removed.Node.IP;
  if (!Listed.contains(ip)) {
    // Never a member here (added and removed in one merge): nothing of
    // this networking to clear, and no password for an unlisted address.
    log::Info("Networking removed node={} was never listed here, it is not reset.", ip);
    return {};
  }
  auto rows =
      peers::ListDecoded<v1::DBNetworkingNode>(*remote.servers, ip, "", peers::Listing::kNodes);
  if (!rows) {
    return std::unexpected(
        fmt::format("read networking nodes of removed node={} failed, {}", ip, rows.error()));
  }
  std::set<std::string> ours = {IP};
  for (const auto& entry : Nodes) ours.insert(entry.Node.IP);
  const bool still_ours = std::any_of(rows->begin(), rows->end(), [&](const auto& row) {
    return row.IP != ip && ours.contains(row.IP);
  });
  if (!still_ours) {
    // Reset already, or gone to another networking: a second reset would
    // wipe what it holds now.
    log::Info("Networking removed node={} no longer lists this networking, it is not reset.", ip);
    return {};
  }
  auto token = PeerToken(ip);
  if (!token) return ErrorOf(token);
  auto reset = remote.servers->PostNetworking(ip, *token, peers::NetworkingPost::kReset,
                                              std::nullopt, {"user-name=admin"});
  // A reset node signs with a new secret: its held token is no longer valid.
  if (reset) tokenCache->Forget(ip, *token);
  return reset;
}

void NetworkingNode::syncNodesForNetworking() {
  NetworkingSyncInfo info;
  info.UpdateNodes = Nodes;
  info.DeleteNodes = Deletes;
  info.SyncActions = LimitActions;
  const std::string body = SyncInfoJson(info);

  std::vector<const v1::NodeCommon*> resets;
  for (const auto& entry : Deletes) {
    if (entry.User != std::string(kControllerUser)) resets.push_back(&entry);
  }
  std::vector<std::string> failures(Alives.size() + resets.size());
  executor->ForEach(
      failures.size(),
      [&](size_t i) {
        if (i >= Alives.size()) {
          if (auto reset = ResetRemovedNode(*resets[i - Alives.size()]); !reset) {
            failures[i] = reset.error();
          }
          return;
        }
        const std::string& ip = Alives[i].Node.IP;
        if (ip != IP && !Listed.contains(ip)) {
          log::Info(
              "Networking node={} joins with this push, it gets the member list in the "
              "next cycle.",
              ip);
          return;
        }
        auto token = PeerToken(ip);
        Outcome pushed =
            token ? remote.servers->PostNetworking(ip, *token, peers::NetworkingPost::kSync, body)
                  : ErrorOf(token);
        if (!pushed)
          failures[i] = fmt::format("remote node={} sync failed, {}", ip, pushed.error());
      },
      kMaxPeersInFlight);
  std::erase_if(failures, [](const std::string& f) { return f.empty(); });
  if (!failures.empty()) {
    log::Error("Some remote nodes sync failed, detail: {}", fmt::join(failures, "\n"));
  } else {
    log::Info("Networking sync success, all remote nodes sync update successfully.");
  }
}

}  // namespace quellith::networking
