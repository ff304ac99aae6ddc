// How a placement leaves the scheduler: binding creates the task on the
// chosen node, the write-back records the job's outcome. Narrow so that the
// scheduling steps can be tested against recording doubles.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pkg/api/v1/rows.h"
#include "pkg/api/v1/types.h"
#include "util/result/result.h"

namespace quellith::scheduler {

class Binder {
 public:
  virtual ~Binder() = default;
  // Creates the job's task on the node of `result`, at `version` (Unix
  // milliseconds). An error fails the placement.
  virtual Outcome Bind(const v1::Job& job, const std::vector<v1::ScheduleInfo>& result,
                       int64_t version) = 0;
};

class JobSyncer {
 public:
  virtual ~JobSyncer() = default;
  // Writes the job's outcome back: "Running" with `result` when `error` is
  // empty, else "ScheduleFailed" with `error` as its reason; `version` is
  // the job's new resource version (Unix milliseconds).
  virtual Outcome SyncJob(const v1::DBJobInfo& row, int64_t version,
                          const std::optional<std::vector<v1::ScheduleInfo>>& result,
                          const std::string& error) = 0;
};

}  // namespace quellith::scheduler
