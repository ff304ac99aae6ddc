// The garbage passes and their candidates.
#include <fmt/format.h>

#include "pkg/clientset/listing.h"
#include "pkg/manager/auto_clean.h"
#include "pkg/manager/garbage.h"
#include "pkg/manager/garbage_body.h"
#include "pkg/manager/leader_sync.h"
#include "pkg/manager/sync_client.h"
#include "pkg/manager/workers.h"
#include "util/executor/executor.h"
#include "util/log/log.h"

namespace quellith::manager {
namespace {

const std::vector<std::string> kGarbageTypes = {"nodes",   "devices", "tasks",  "jobs",
                                                "secrets", "users",   "tokens", "emails"};
const std::vector<std::string> kOrphanTypes = {"nodes", "devices", "tasks"};

// Appends `more` to `into`, both lists of the same row type.
void AppendRows(sync::Rows& into, sync::Rows&& more) {
  std::visit(
      [&](auto& list) {
        using List = std::decay_t<decltype(list)>;
        if constexpr (!std::is_same_v<List, std::monostate>) {
          if (auto* extra = std::get_if<List>(&more))
            list.insert(list.end(), std::make_move_iterator(extra->begin()),
                        std::make_move_iterator(extra->end()));
        }
      },
      into);
}

}  // namespace

Candidates getDeletedResources(GarbageManager& g) {
  const clientset::Conditions query{{"sync", "true"}, {"deleted_at", ""}, {"user-name", "admin"}};
  return getOneNodeResources(g.clients, g.executor, g.nodeIp, g.adminToken, query, kGarbageTypes)
      .rows;
}

std::pair<Candidates, std::vector<std::string>> getInvaildResources(
    GarbageManager& g, const std::vector<std::string>& validIps) {
  const clientset::Conditions query{
      {"sync", "true"}, {"vaild_nodes", JoinWith(validIps, ",")}, {"user-name", "admin"}};
  Candidates orphans =
      getOneNodeResources(g.clients, g.executor, g.nodeIp, g.adminToken, query, kOrphanTypes).rows;
  std::vector<std::string> jobNames;
  if (auto it = orphans.find("tasks"); it != orphans.end())
    if (auto* tasks = std::get_if<std::vector<sync::DBTask>>(&it->second))
      for (const auto& task : *tasks)
        if (task.JobName && !task.JobName->empty()) jobNames.push_back(*task.JobName);
  return {std::move(orphans), std::move(jobNames)};
}

Result<std::vector<sync::DBSecret>> getNotUsedSecrets(GarbageManager& g) {
  auto data = ClientFor(g.clients, g.nodeIp, "secrets", g.adminToken)
                  .Get({{"not-used-secrets", "true"}, {"sync", "true"}});
  if (!data) return ErrorOf(data);
  if (data->empty() || data->text == "null") return std::vector<sync::DBSecret>{};
  auto text = clientset::JsonText(*data);
  if (!text) return ErrorOf(text);
  auto rows = sync::convertStringToStructObject("secrets", *text);
  if (!rows)
    return std::unexpected(fmt::format("parse json to secrets data failed, {}", rows.error()));
  if (auto* secrets = std::get_if<std::vector<sync::DBSecret>>(&*rows)) return std::move(*secrets);
  return std::vector<sync::DBSecret>{};
}

Candidates megreDeleteResources(Candidates deleted, Candidates orphans) {
  for (auto& [type, rows] : orphans) {
    auto held = deleted.find(type);
    if (held == deleted.end()) {
      deleted.emplace(type, std::move(rows));
      continue;
    }
    // The orphans first, then the soft-deleted rows of the same type.
    AppendRows(rows, std::move(held->second));
    held->second = std::move(rows);
  }
  return deleted;
}

void recycleResourcesOfNormalNodes(GarbageManager& g) {
  Candidates deleted = getDeletedResources(g);
  // Only this node's own rows are valid here: the leader's copies of other
  // nodes reach a member only through mistakes, and the leader keeps them.
  auto orphans = getInvaildResources(g, {g.nodeIp});
  deleteResources(g, megreDeleteResources(std::move(deleted), std::move(orphans.first)));
}

Outcome recycleResourcesOfLeaderNodes(GarbageManager& g,
                                      const std::vector<v1::DBNetworkingNode>& members) {
  Candidates deleted = getDeletedResources(g);
  // Every member keeps its rows, whatever its state or node type.
  std::vector<std::string> validIps;
  for (const auto& member : members) validIps.push_back(member.IP);
  auto [orphans, jobNames] = getInvaildResources(g, validIps);
  auto secrets = getNotUsedSecrets(g);
  if (!secrets)
    return std::unexpected(
        fmt::format("get not used secrets from database failed, {}", secrets.error()));
  orphans["secrets"] = std::move(*secrets);
  deleteResources(g, megreDeleteResources(std::move(deleted), std::move(orphans)));
  if (jobNames.empty()) return {};
  // Soft-deleted only: the next cycle's jobs deleter removes them with their
  // tasks on every node.
  const std::string body = DeleteBody({{"name", jobNames}});
  auto soft = ClientFor(g.clients, g.nodeIp, "jobs", g.adminToken).Delete(body);
  if (!soft)
    return std::unexpected(
        fmt::format("delete jobs=[{}] failed, {}", JoinWith(jobNames, ", "), soft.error()));
  return {};
}

void startAutoCleanJobs(GarbageManager& g) {
  AutoCleanSlot::Claim claim = AutoCleanSlot::TryClaim(g.autoClean);
  if (!claim) {
    log::Info("garbage-manager auto clean jobs is still running, not start it again.");
    return;
  }
  // Copies only: the pass and its cycle may end before the clean-up does.
  // A full executor drops the work, and with it the claim: the next pass
  // tries again.
  auto queued = g.executor.Submit(
      [claim = std::move(claim), jobs = ClientFor(g.clients, g.nodeIp, "jobs", g.adminToken),
       cutOff = autoCleanCutOff(g.standIns.clock, g.cleanIntervalTime)](std::stop_token) {
        if (auto cleaned = autoCleanJobs(jobs, cutOff); !cleaned)
          log::Error("garbage-manager auto clean jobs failed, {}", cleaned.error());
      });
  if (!queued) log::Error("garbage-manager auto clean jobs failed, {}", queued.error());
}

}  // namespace quellith::manager
