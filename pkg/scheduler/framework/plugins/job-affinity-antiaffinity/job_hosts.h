// What the job affinity plugins know of another job: its record, read by
// name from an API server of the networking, and the hosts it was placed on.
#pragma once

#include <map>
#include <string>

#include "pkg/api/v1/rows.h"
#include "pkg/scheduler/framework/placement_state.h"
#include "util/result/result.h"

namespace quellith::scheduler::plugins {

// Host IP → task name.
using JobHosts = std::map<std::string, std::string>;

// The record of the job `job_name`, read from the API server at
// `server_ip` with that server's administrator token from the cycle's
// store. The name travels as one percent-encoded query value. Fails with
// "get admin tokens failed, <cause>" (no token, or no store), the client's
// error, "assert job format error." (data that is not a JSON text), "parse
// json to db_job failed, <cause>" or "not found job=<name> in database.".
Result<v1::DBJobInfo> GetJobByName(const framework::RemoteAccess& remote,
                                   const std::string& server_ip, const std::string& job_name);

// The hosts of a placed job. Fails with "job is nil." (no record), "job's
// status sched info is nil." (no schedule result, or an empty text: the job
// waits to be placed), the decoder's "convert string to scheduleResult info
// failed, <cause>", or "get job's sched hosts info failed." when the result
// names no host. A later entry for the same IP wins.
Result<JobHosts> GetJobScheduleHosts(const v1::DBJobInfo* job);

// The filter step both job plugins share: the hosts of `job_name`, asked of
// the server of the first candidate (`first_node`, a node's name). A failed
// lookup fails with "Plugin <plugin> filter nodes failed, get job=<name>
// from data failed, err." and logs its cause beside it; GetJobScheduleHosts'
// errors come back unchanged.
Result<JobHosts> FetchJobHosts(const std::string& plugin, const framework::RemoteAccess& remote,
                               const std::string& first_node, const std::string& job_name);

}  // namespace quellith::scheduler::plugins
