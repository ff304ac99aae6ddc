#include "pkg/scheduler/binding.h"

#include <fmt/format.h>

#include <set>

#include "pkg/api/v1/converters.h"
#include "pkg/api/v1/json.h"
#include "pkg/api/v1/settings.h"
#include "pkg/clientset/peer_tokens.h"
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

Outcome scheduler::binding(const v1::Job& job, const std::vector<v1::ScheduleInfo>& result,
                           int64_t version) {
  if (result.empty()) return {};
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
        failures[i] =
            fmt::format("remote node={} sync create task={} failed.", *task.HostIp, task.Name);
      },
      kMaxSyncsInFlight);
  std::erase(failures, std::string());
  if (!failures.empty()) return std::unexpected(fmt::format("{}", fmt::join(failures, "\n")));
  log::Info("job={}, binding to host success.", job.ObjectMeta.Name);
  return {};
}

Outcome scheduler::writeBack(const v1::DBJobInfo& row, int64_t version,
                             const std::optional<std::vector<v1::ScheduleInfo>>& result,
                             const std::string& error) {
  auto job = updateJob(row, result, version, error);
  if (!job) return ErrorOf(job);
  const auto body = OneRow(*job);
  if (!error.empty()) {
    if (auto synced = SyncRow(nodeIp_, "jobs", body); !synced) {
      return std::unexpected(fmt::format("sync job status to leader failed, {}", synced.error()));
    }
    return {};
  }
  // The own server gets the job even when its node is not in the snapshot:
  // pending jobs are read from it, and a job left "Pending" there would be
  // placed again in the next cycle.
  const auto targets = WriteBackTargets(nodes_, nodeIp_);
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
