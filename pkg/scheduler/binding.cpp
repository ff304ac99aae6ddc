#include "pkg/scheduler/binding.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "pkg/api/v1/converters.h"
#include "pkg/api/v1/json.h"
#include "pkg/api/v1/settings.h"
#include "pkg/clientset/peer_tokens.h"
#include "pkg/scheduler/listing_rows.h"
#include "pkg/scheduler/schedule_steps.h"
#include "pkg/scheduler/scheduler.h"
#include "util/log/log.h"

namespace quellith::scheduler {
namespace {

std::string TaskHostLabel(const std::string& task) {
  return fmt::format("tasks.{}/{}.host-ip", v1::LabelDomain(), task);
}

// The sync body: a JSON array of the one row.
template <class Row>
restful::Body OneRow(const Row& row) {
  return v1::ToJson(std::vector<Row>{row});
}

// The body that removes one task for good.
restful::Body TaskDeleteBody(const std::string& task) {
  return fmt::format(R"({{"name":{},"force-delete":"true"}})", v1::ToJson(task));
}

}  // namespace

std::vector<v1::DBTask> BuildTasks(const v1::Job& job, const std::vector<v1::ScheduleInfo>& result,
                                   int64_t version) {
  const std::string& name = job.ObjectMeta.Name;
  v1::Owner owner{.JobName = name, .TaskNums = static_cast<int>(result.size()), .HostIps = {}};
  for (const auto& entry : result) owner.HostIps.push_back(entry.IP);
  const std::string owner_text = v1::String(owner);
  std::vector<v1::DBTask> tasks;
  for (const auto& entry : result) {
    v1::DBTask task;
    task.Name = entry.TaskName;
    task.ResourceVersion = version;
    task.State = "Running";
    task.Reason = "";
    task.HostIp = entry.IP;
    task.JobName = name;
    task.Owner = owner_text;
    task.Labels = v1::ConvertLabels2String(v1::Labels{
        {v1::LabelNodeIP(), entry.IP}, {fmt::format("{}/job-name", v1::LabelDomain()), name}});
    if (entry.Resources) task.Requests = v1::String(*entry.Resources);
    if (!job.Spec.Restrictions.empty()) {
      task.Restriction = v1::ConvertRestriction2String(job.Spec.Restrictions);
    }
    tasks.push_back(std::move(task));
  }
  return tasks;
}

Result<v1::Labels> updateJobLabels(const std::optional<std::string>& labels,
                                   const std::vector<v1::ScheduleInfo>& result) {
  v1::Labels map;
  if (labels && !labels->empty()) {
    auto parsed = v1::ConvertString2Labels(*labels);
    if (!parsed) return ErrorOf(parsed);
    map = std::move(*parsed);
  }
  for (const auto& entry : result) map[TaskHostLabel(entry.TaskName)] = entry.IP;
  return map;
}

Result<v1::DBJobInfo> updateJob(const v1::DBJobInfo& row,
                                const std::optional<std::vector<v1::ScheduleInfo>>& result,
                                int64_t version, const std::string& error) {
  auto failed = [](const std::string& cause) {
    return std::unexpected(fmt::format("sync update job status failed, {}", cause));
  };
  v1::DBJobInfo job = row;
  job.ResourceVersion = version;
  job.Status = error.empty() ? v1::kJobRunning : v1::kJobScheduleFailed;
  job.Reason = error;
  if (result) {
    auto text = v1::ConvertScheduleInfo2String(*result);
    if (!text) return failed(text.error());
    job.ScheduleResult = std::move(*text);
  }
  auto labels = updateJobLabels(row.Labels, result.value_or(std::vector<v1::ScheduleInfo>{}));
  if (!labels) return failed(labels.error());
  job.Labels = v1::ConvertLabels2String(*labels);
  return job;
}

std::vector<std::string> WriteBackTargets(const std::vector<v1::NodeResource>& nodes,
                                          const std::string& own_ip) {
  std::vector<std::string> targets;
  std::set<std::string> seen;
  for (const auto& node : nodes) {
    if (seen.insert(node.ObjectMeta.Name).second) targets.push_back(node.ObjectMeta.Name);
  }
  if (!seen.contains(own_ip)) targets.push_back(own_ip);
  return targets;
}

Result<std::string> scheduler::TokenFor(const std::string& ip) const {
  if (ip == nodeIp_) return adminToken_;
  if (tokens_) return tokens_->TokenFor(ip);
  return remote_.fetch_token(ip);
}

Outcome scheduler::SyncRow(const std::string& ip, const v1::ResourceType& collection,
                           const restful::Body& body) const {
  auto token = TokenFor(ip);
  if (!token) return ErrorOf(token);
  return remote_.servers->Post(ip, *token, collection, peers::Verb::kSync, body);
}

Outcome scheduler::RemoveTask(const std::string& task,
                              const std::vector<std::string>& servers) const {
  std::vector<std::string> failures(servers.size());
  RunAll(
      pool_, servers.size(),
      [&](size_t i) {
        const std::string& ip = servers[i];
        auto token = TokenFor(ip);
        Outcome removed = token ? remote_.servers->Post(ip, *token, "tasks", peers::Verb::kDelete,
                                                        TaskDeleteBody(task))
                                : Outcome(std::unexpected(token.error()));
        if (!removed) {
          failures[i] =
              fmt::format("remote node={} remove task={} failed, {}", ip, task, removed.error());
        }
      },
      kMaxSyncsInFlight);
  std::erase(failures, std::string());
  if (!failures.empty()) return std::unexpected(fmt::format("{}", fmt::join(failures, "\n")));
  return {};
}

Outcome scheduler::RemoveListedTask(const std::string& task,
                                    const std::vector<std::string>& servers) const {
  std::vector<std::string> failures(servers.size());
  RunAll(
      pool_, servers.size(),
      [&](size_t i) {
        const std::string& ip = servers[i];
        auto token = TokenFor(ip);
        auto data =
            token ? remote_.servers->Get(ip, *token, "tasks",
                                         clientset::Conditions{{"sync", "true"}, {"name", task}})
                  : Result<v1::RawJson>(std::unexpected(token.error()));
        Result<std::vector<v1::RawJson>> found =
            data ? ListingRowTexts(*data, "dbtasks")
                 : Result<std::vector<v1::RawJson>>(ErrorOf(data));
        if (!found) {
          // A server that cannot be asked now is passed over: the pending
          // row names every host a placement of this leader began on.
          log::Error("look for task={} on node={} failed, {}", task, ip, found.error());
          return;
        }
        if (found->empty()) return;
        log::Info("task={} found on node={} before its job is placed, removing it.", task, ip);
        auto removed =
            remote_.servers->Post(ip, *token, "tasks", peers::Verb::kDelete, TaskDeleteBody(task));
        if (!removed) {
          failures[i] =
              fmt::format("remote node={} remove task={} failed, {}", ip, task, removed.error());
        }
      },
      kMaxSyncsInFlight);
  std::erase(failures, std::string());
  if (!failures.empty()) return std::unexpected(fmt::format("{}", fmt::join(failures, "\n")));
  return {};
}

std::vector<std::string> scheduler::TaskServers(const std::string& host) const {
  std::vector<std::string> servers{host};
  if (host != nodeIp_) servers.push_back(nodeIp_);
  return servers;
}

Outcome scheduler::PostWriteBack(const v1::DBJobInfo& read, const v1::DBJobInfo& written) const {
  auto token = TokenFor(nodeIp_);
  if (!token) return ErrorOf(token);
  const std::string expected =
      read.ResourceVersion ? std::to_string(*read.ResourceVersion) : std::string("none");
  return remote_.servers->Post(nodeIp_, *token, "jobs", peers::Verb::kSync, OneRow(written),
                               {"write-back=" + expected});
}

Outcome scheduler::binding(v1::DBJobInfo& row, const v1::Job& job,
                           const std::vector<v1::ScheduleInfo>& result, int64_t version) {
  if (result.empty()) return {};
  // A pending row that names hosts had a placement begun there (by a
  // scheduler that stopped before its write-back) or ended before the job
  // was re-specified: such a task goes first, so that the job never runs
  // twice; when that cannot be made sure, nothing is placed.
  if (row.ScheduleResult && !row.ScheduleResult->empty()) {
    // First the row becomes this placement's (still pending, naming the
    // same hosts, at `version`): the write-back of the earlier placement
    // may still be on its way (its scheduler stopped right after sending
    // it), and from now on it is refused, so the task removed below is
    // never the one the row ends up naming. Refused itself, the earlier
    // placement stands (or the job went) and nothing is touched.
    v1::DBJobInfo fenced = row;
    fenced.ResourceVersion = version;
    if (auto fence = PostWriteBack(row, fenced); !fence) {
      return std::unexpected(fmt::format("claim job={} for its hosts on leader={} failed, {}",
                                         row.Name, nodeIp_, fence.error()));
    }
    row = std::move(fenced);
    auto earlier = v1::ConvertString2ScheduleInfoList(*row.ScheduleResult);
    if (!earlier) {
      log::Error("job={} names no readable earlier hosts, {}", row.Name, earlier.error());
    }
    for (const auto& entry : earlier.value_or(std::vector<v1::ScheduleInfo>{})) {
      if (auto removed = RemoveTask(entry.TaskName, TaskServers(entry.IP)); !removed) {
        return std::unexpected(
            fmt::format("remove earlier tasks of job={} failed, {}", row.Name, removed.error()));
      }
    }
  }
  // A placement begun by another leader that has not reached this server's
  // row: its task is found by name on the snapshot's servers.
  for (const auto& entry : result) {
    if (auto removed = RemoveListedTask(entry.TaskName, WriteBackTargets(nodes_, nodeIp_));
        !removed) {
      return std::unexpected(
          fmt::format("remove earlier tasks of job={} failed, {}", row.Name, removed.error()));
    }
  }
  // The claim: the own server's row, still pending as read, names the hosts
  // before any task exists there. A job deleted or claimed by another
  // meanwhile is not placed; a deletion after it finds the hosts in the row,
  // and a restart finds them in the pending row.
  v1::DBJobInfo claimed = row;
  auto hosts = v1::ConvertScheduleInfo2String(result);
  if (!hosts) return ErrorOf(hosts);
  claimed.ScheduleResult = std::move(*hosts);
  claimed.ResourceVersion = version;
  if (auto claim = PostWriteBack(row, claimed); !claim) {
    return std::unexpected(fmt::format("claim job={} for its hosts on leader={} failed, {}",
                                       row.Name, nodeIp_, claim.error()));
  }
  row = std::move(claimed);
  const auto tasks = BuildTasks(job, result, version);
  std::vector<std::string> failures(tasks.size());
  RunAll(
      pool_, tasks.size(),
      [&](size_t i) {
        const auto& task = tasks[i];
        auto synced = SyncRow(*task.HostIp, "tasks", OneRow(task));
        if (synced) return;
        // The returned text names the host and task only; the cause is
        // logged beside it.
        log::Error("remote node={} sync create task={} failed, {}", *task.HostIp, task.Name,
                   synced.error());
        // The task may have been written all the same (a reply lost on
        // the way): the job is about to be written back failed, so its
        // task must not stay.
        if (auto removed = RemoveTask(task.Name, {*task.HostIp}); !removed) {
          log::Error("{}", removed.error());
        }
        failures[i] =
            fmt::format("remote node={} sync create task={} failed.", *task.HostIp, task.Name);
      },
      kMaxSyncsInFlight);
  std::erase(failures, std::string());
  if (!failures.empty()) return std::unexpected(fmt::format("{}", fmt::join(failures, "\n")));
  log::Info("job={}, binding to host success.", job.ObjectMeta.Name);
  return {};
}

bool scheduler::PlacementStands(const std::string& job,
                                const std::vector<v1::ScheduleInfo>& result) const {
  clientset::Conditions named{{"sync", "true"}, {"name", job}, {"live", "true"}};
  auto data = remote_.servers->Get(nodeIp_, adminToken_, "jobs", named);
  if (!data) return false;
  auto rows = ParseListingRows<v1::DBJobInfo>(*data, "dbjobs");
  if (!rows) return false;
  for (const auto& row : *rows) {
    if (!row.ScheduleResult) continue;
    auto entries = v1::ConvertString2ScheduleInfoList(*row.ScheduleResult);
    if (!entries) continue;
    const bool names_ours = std::ranges::all_of(result, [&](const v1::ScheduleInfo& ours) {
      return std::ranges::any_of(*entries, [&](const v1::ScheduleInfo& stored) {
        return stored.TaskName == ours.TaskName && stored.IP == ours.IP;
      });
    });
    if (names_ours) return true;
  }
  return false;
}

std::string scheduler::UndoBinding(const std::string& job,
                                   const std::vector<v1::ScheduleInfo>& result) const {
  if (PlacementStands(job, result)) return "its placement stands";
  std::vector<std::string> failures;
  for (const auto& entry : result) {
    if (auto removed = RemoveTask(entry.TaskName, TaskServers(entry.IP)); !removed) {
      failures.push_back(removed.error());
    }
  }
  if (!failures.empty()) {
    return fmt::format("removing its tasks failed, {}", fmt::join(failures, "\n"));
  }
  return "its tasks were removed";
}

Outcome scheduler::writeBack(const v1::DBJobInfo& row, int64_t version,
                             const std::optional<std::vector<v1::ScheduleInfo>>& result,
                             const std::string& error) {
  auto job = updateJob(row, result, version, error);
  if (!job) return ErrorOf(job);
  const auto body = OneRow(*job);
  // The own server, whose row the snapshot read (and the claim wrote),
  // takes the outcome only onto that row and only while it is still
  // pending as the scheduler left it: a job deleted (or changed) meanwhile
  // is never brought back.
  auto own = PostWriteBack(row, *job);
  if (!error.empty()) {
    if (!own)
      return std::unexpected(fmt::format("sync job status to leader failed, {}", own.error()));
    return {};
  }
  if (!own) {
    // The task must not outlive a placement that was not recorded.
    const std::string undone =
        UndoBinding(row.Name, result.value_or(std::vector<v1::ScheduleInfo>{}));
    log::Error("sync job={} info to leader={} failed, {}; {}.", row.Name, nodeIp_, own.error(),
               undone);
    return std::unexpected(fmt::format("sync job={} info to leader={} failed, {}; {}.", row.Name,
                                       nodeIp_, own.error(), undone));
  }
  // The other servers of the snapshot get the job's new state by name.
  auto targets = WriteBackTargets(nodes_, nodeIp_);
  std::erase(targets, nodeIp_);
  std::vector<char> failed(targets.size(), 0);
  RunAll(
      pool_, targets.size(),
      [&](size_t i) {
        if (auto synced = SyncRow(targets[i], "jobs", body); !synced) {
          log::Error("sync job={} info to remote node={} failed, {}", row.Name, targets[i],
                     synced.error());
          failed[i] = 1;
          return;
        }
        if (log::V(5))
          log::Info("sync job={} info to remote node={} success.", row.Name, targets[i]);
      },
      kMaxSyncsInFlight);
  std::vector<std::string> ips;
  for (size_t i = 0; i < targets.size(); ++i) {
    if (failed[i]) ips.push_back(targets[i]);
  }
  if (!ips.empty()) {
    return std::unexpected(fmt::format("sync job={} info to remote nodes=[{}] failed.", row.Name,
                                       fmt::join(ips, ",")));
  }
  log::Info("sync job={} info to all nodes success.", row.Name);
  return {};
}

}  // namespace quellith::scheduler
