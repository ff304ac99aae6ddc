#include <mutex>

#include <fmt/format.h>

#include "pkg/api/v1/sync_limits.h"
#include "pkg/clientset/listing.h"
#include "pkg/manager/leader_sync.h"
#include "pkg/manager/sync_client.h"
#include "pkg/manager/workers.h"
#include "util/executor/executor.h"
#include "util/log/log.h"

namespace quellith::manager {
namespace {

const std::vector<std::string> kPushTypes = {"jobs", "secrets", "users", "tokens", "emails"};

// The leader's rows of `rsType`, decoded; a reply whose data is not a JSON
// text is a failure of that type.
Result<sync::Rows> LeaderRows(const ResourceManager& rm, const std::string& leaderIp,
                              const std::string& token, const std::string& rsType) {
  auto data = getResourcesFromLeader(rm, leaderIp, token, rsType);
  if (!data) return ErrorOf(data);
  auto text = clientset::JsonText(*data);
  if (!text)
    return std::unexpected(fmt::format("get {} from leader failed, {}", rsType, text.error()));
  return sync::convertStringToStructObject(rsType, *text);
}

}  // namespace

Result<v1::RawJson> getResourcesFromLeader(const ResourceManager& rm, const std::string& leaderIp,
                                           const std::string& token, const std::string& rsType) {
  clientset::Conditions query{{"sync", "true"}};
  if (rsType == "tokens") {
    query.insert_or_assign("user-name", "admin");
    query.insert_or_assign("token", token);
  }
  auto data = ClientFor(rm, leaderIp, rsType, token).Get(query);
  if (!data)
    return std::unexpected(fmt::format("get {} from leader failed, {}", rsType, data.error()));
  return data;
}

Outcome syncResourcesToRemoteNodesFromLeader(ResourceManager& rm, const std::string& leaderIp,
                                             const Members& members, const std::string& rsType,
                                             const sync::Rows& rows) {
  std::vector<const v1::DBNetworkingNode*> others;
  for (const auto& member : members)
    if (member.IP != leaderIp) others.push_back(&member);
  // In requests the receiving route takes (a bounded number of rows each).
  const std::vector<std::string> bodies = sync::RowsJsonChunks(rows, v1::kMaxSyncRows);
  std::vector<std::string> failures;
  std::mutex mutex;  // the collector: failures in order of arrival
  rm.executor.ForEach(others.size(), [&](size_t i) {
    const std::string& ip = others[i]->IP;
    auto token = rm.tokens.TokenFor(ip);
    Outcome copied = token ? Outcome() : Outcome(std::unexpected(token.error()));
    for (size_t b = 0; copied && b < bodies.size(); ++b)
      copied = ClientFor(rm, ip, rsType, *token).Sync(bodies[b], {"user-name=admin"});
    if (copied) return;
    rm.tokens.Refused(ip, copied.error());
    std::lock_guard lock(mutex);
    failures.push_back(
        fmt::format("sync {} to remote node={} failed, {}.", rsType, ip, copied.error()));
  });
  if (!failures.empty()) return std::unexpected(JoinWith(failures, "\n"));
  return {};
}

Outcome syncJobsInfoToAllNodes(ResourceManager& rm, const std::string& leaderIp,
                               const std::string& token, const Members& members) {
  if (members.empty() || (members.size() == 1 && members.front().IP == leaderIp)) return {};
  auto fail = [](const std::string& cause) -> Outcome {
    return std::unexpected(fmt::format("sync jobs to remote nodes failed, {}", cause));
  };
  auto jobs = LeaderRows(rm, leaderIp, token, "jobs");
  if (!jobs) return fail(jobs.error());
  if (sync::RowCount(*jobs) == 0) {
    log::Info("no jobs need to sync from leader to nodes.");
    return {};
  }
  if (auto copied = syncResourcesToRemoteNodesFromLeader(rm, leaderIp, members, "jobs", *jobs);
      !copied)
    return fail(copied.error());
  return {};
}

Outcome syncResourcesInfoToAllNodes(ResourceManager& rm, const std::string& leaderIp,
                                    const std::string& token, const std::string& rsType,
                                    const Members& members) {
  auto rows = LeaderRows(rm, leaderIp, token, rsType);
  if (!rows) return ErrorOf(rows);
  if (sync::RowCount(*rows) == 0) {
    log::Info("no {} need to sync from leader to remote nodes.", rsType);
    return {};
  }
  return syncResourcesToRemoteNodesFromLeader(rm, leaderIp, members, rsType, *rows);
}

Outcome syncLeaderResourcesToNodes(ResourceManager& rm, const Members& members,
                                   const std::set<std::string>& skip) {
  std::vector<std::string> failures;
  std::mutex mutex;  // the collector: failures in order of arrival
  rm.executor.ForEach(kPushTypes.size(), [&](size_t i) {
    const std::string& type = kPushTypes[i];
    if (skip.contains(type)) {
      log::Error("sync {} to remote nodes skipped, the leader could not store the members' {}.",
                 type, type);
      return;
    }
    Outcome pushed = type == "jobs"
                         ? syncJobsInfoToAllNodes(rm, rm.nodeIp, rm.adminToken, members)
                         : syncResourcesInfoToAllNodes(rm, rm.nodeIp, rm.adminToken, type, members);
    if (pushed) return;
    std::lock_guard lock(mutex);
    failures.push_back(pushed.error());
  });
  if (!failures.empty())
    return std::unexpected(
        fmt::format("leader sync resources to remote nodes failed, {}", JoinWith(failures, "\n ")));
  return {};
}

}  // namespace quellith::manager
