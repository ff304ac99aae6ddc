#include "pkg/scheduler/framework/plugins/job-affinity-antiaffinity/job_hosts.h"

#include <fmt/format.h>

#include "pkg/api/v1/converters.h"
#include "pkg/clientset/listing.h"
#include "pkg/clientset/peers/peers.h"
#include "pkg/scheduler/framework/helper/remote_access.h"
#include "util/log/log.h"

namespace quellith::scheduler::plugins {

Result<v1::DBJobInfo> GetJobByName(const framework::RemoteAccess& remote,
                                   const std::string& server_ip, const std::string& job_name) {
  auto token = helper::AdminTokenFor(remote, server_ip);
  if (!token) return std::unexpected(fmt::format("get admin tokens failed, {}", token.error()));
  // The name is the user's text: it goes as one query value, never into
  // the path.
  auto data = remote.servers->Get(server_ip, token->get(), "jobs",
                                  clientset::Conditions{{"name", job_name}, {"sync", "true"}});
  if (!data) return ErrorOf(data);
  auto text = clientset::JsonText(*data);
  if (!text) return std::unexpected(std::string("assert job format error."));
  auto rows = clientset::ArrayRows(*text);
  if (!rows) return std::unexpected(fmt::format("parse json to db_job failed, {}", rows.error()));
  auto jobs = clientset::DecodeRows<v1::DBJobInfo>(*rows);
  if (!jobs) return std::unexpected(fmt::format("parse json to db_job failed, {}", jobs.error()));
  if (jobs->empty()) return std::unexpected(fmt::format("not found job={} in database.", job_name));
  return std::move(jobs->front());
}

Result<JobHosts> GetJobScheduleHosts(const v1::DBJobInfo* job) {
  if (job == nullptr) return std::unexpected(std::string("job is nil."));
  if (!job->ScheduleResult || job->ScheduleResult->empty()) {
    return std::unexpected(std::string("job's status sched info is nil."));
  }
  auto entries = v1::ConvertString2ScheduleInfoList(*job->ScheduleResult);
  if (!entries) return ErrorOf(entries);
  JobHosts hosts;
  for (const auto& entry : *entries) hosts[entry.IP] = entry.TaskName;
  if (hosts.empty()) return std::unexpected(std::string("get job's sched hosts info failed."));
  return hosts;
}

Result<JobHosts> FetchJobHosts(const std::string& plugin, const framework::RemoteAccess& remote,
                               const std::string& first_node, const std::string& job_name) {
  auto job = GetJobByName(remote, first_node, job_name);
  if (!job) {
    // The filter's text names the job only; the cause goes to the log.
    log::Error("Plugin {} get job={} from server {} failed, {}", plugin, job_name, first_node,
               job.error());
    return std::unexpected(fmt::format(
        "Plugin {} filter nodes failed, get job={} from data failed, err.", plugin, job_name));
  }
  return GetJobScheduleHosts(&*job);
}

}  // namespace quellith::scheduler::plugins
