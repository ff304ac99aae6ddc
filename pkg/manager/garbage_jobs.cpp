// The jobs deleter: a job goes with its tasks, first on the hosts that run
// them, then on this node, and then on every member.
#include <algorithm>

#include <fmt/format.h>

#include "pkg/api/v1/converters.h"
#include "pkg/manager/garbage.h"
#include "pkg/manager/garbage_body.h"
#include "pkg/manager/sync_client.h"
#include "pkg/manager/workers.h"
#include "util/log/log.h"

namespace quellith::manager {
namespace {

bool IsMember(const GarbageManager& g, const std::string& ip) {
  return std::ranges::any_of(g.netNodes,
                             [&](const v1::DBNetworkingNode& member) { return member.IP == ip; });
}

// Removes one task on the API server of its host.
Outcome DeleteRemoteTask(GarbageManager& g, const v1::ScheduleInfo& entry) {
  auto token = g.tokens.TokenFor(entry.IP);
  if (!token) return ErrorOf(token);
  const std::string body = DeleteBody({{"name", entry.TaskName}, {"force-delete", "true"}});
  auto deleted = ClientFor(g.clients, entry.IP, "tasks", *token).Delete(body);
  return deleted;
}

}  // namespace

Outcome deleteTasks4JobOfLeader(GarbageManager& g, const v1::DBJobInfo& job) {
  std::vector<v1::ScheduleInfo> entries;
  if (job.ScheduleResult && !job.ScheduleResult->empty()) {
    auto parsed = v1::ConvertString2ScheduleInfoList(*job.ScheduleResult);
    if (!parsed) return ErrorOf(parsed);
    entries = std::move(*parsed);
  }
  std::vector<std::string> names;
  for (const auto& entry : entries) {
    names.push_back(entry.TaskName);
    // A host that left the networking keeps no task of ours that anybody
    // could reach: asking it would keep the job forever.
    if (!IsMember(g, entry.IP)) {
      log::Info(
          "task={} of job={} is on node={} which is not in networking, not need to delete it "
          "from that node.",
          entry.TaskName, job.Name, entry.IP);
      continue;
    }
    if (auto deleted = DeleteRemoteTask(g, entry); !deleted)
      return std::unexpected(
          fmt::format("delete scheInfo's tasks={} from remote node={} failed, err={}",
                      entry.TaskName, entry.IP, deleted.error()));
  }
  if (names.empty()) return {};
  const std::string body = DeleteBody({{"name", names}, {"force-delete", "true"}});
  if (auto deleted = ClientFor(g.clients, g.nodeIp, "tasks", g.adminToken).Delete(body); !deleted)
    return std::unexpected(fmt::format("delete scheInfo' tasks=[{}] from leader={} failed, err={}",
                                       JoinWith(names, ", "), g.nodeIp, deleted.error()));
  return {};
}

Outcome deleteJobs(GarbageManager& g, const std::vector<v1::DBJobInfo>& rows) {
  std::vector<std::string> records;
  std::vector<std::string> kept;
  for (const auto& job : rows) {
    if (auto removed = deleteTasks4JobOfLeader(g, job); !removed) {
      records.push_back(fmt::format("delete job={} failed, {}", job.Name, removed.error()));
      continue;
    }
    kept.push_back(job.Name);
  }
  if (!kept.empty()) {
    const std::string body =
        DeleteBody({{"sync", "true"}, {"name", kept}, {"force-delete", "true"}});
    const std::string prefix = fmt::format("delete jobs=[{}] failed, ", JoinWith(kept, ", "));
    const DeleteRequest request = [&](const clientset::Clientset& aimed,
                                      const std::string& token) -> Outcome {
      auto deleted = aimed.Resources("jobs", token).Delete(body);
      if (!deleted) return std::unexpected(prefix + deleted.error());
      return {};
    };
    if (auto local = request(g.clients, g.adminToken); !local)
      records.push_back(fmt::format("node={} {}", g.nodeIp, local.error()));
    // This node is a member too: its second request finds nothing left.
    if (auto spread = syncDeleteResourcesForAllNode(g, request); !spread)
      records.push_back(fmt::format("sync delete jobs failed for all nodes, {}", spread.error()));
  }
  if (!records.empty()) return std::unexpected(JoinWith(records, "\n"));
  return {};
}

}  // namespace quellith::manager
