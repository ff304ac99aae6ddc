// The records a placement writes: the task on the chosen node and the job
// row written back with its outcome. Pure functions; the scheduler sends
// them (binding.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pkg/api/v1/rows.h"
#include "pkg/api/v1/types.h"
#include "util/result/result.h"

namespace quellith::scheduler {

// At most this many task creations or job write-backs of one placement are
// in flight at once.
inline constexpr size_t kMaxSyncsInFlight = 8;

// One task record per schedule entry, in entry order: name, `version`,
// state "Running", a present empty reason, host, job name, the owner (job,
// number of entries, every entry's IP in order; one text for all), the
// labels <domain>/node-ip and <domain>/job-name, the entry's resources as
// requests when it has any and the job's restrictions when it has any.
// Every other field (the row id, the tolerations) stays absent.
std::vector<v1::DBTask> BuildTasks(const v1::Job& job, const std::vector<v1::ScheduleInfo>& result,
                                   int64_t version);

// The job's labels with "tasks.<domain>/<task>.host-ip" set to the entry's
// IP for every entry. No text or an empty one starts from no labels; a text
// that does not parse fails with "convert labels string to map failed, %s".
Result<v1::Labels> updateJobLabels(const std::optional<std::string>& labels,
                                   const std::vector<v1::ScheduleInfo>& result);

// The row as read with the outcome of a placement at `version`: without
// `error` status "Running" and a present empty reason, else
// "ScheduleFailed" with `error` as reason; with `result` its JSON text as
// schedule result (else the row's stays); the labels from updateJobLabels
// as JSON text ("{}" when there are none). Every other field, the id
// included, goes back as read. Fails with "sync update job status failed,
// %s" when the labels or the schedule result cannot be converted.
Result<v1::DBJobInfo> updateJob(const v1::DBJobInfo& row,
                                const std::optional<std::vector<v1::ScheduleInfo>>& result,
                                int64_t version, const std::string& error);

// The IPs a placed job is written to: every snapshot node once, in order,
// and the own server (after them unless it is one of them).
std::vector<std::string> WriteBackTargets(const std::vector<v1::NodeResource>& nodes,
                                          const std::string& own_ip);

}  // namespace quellith::scheduler
