// Jobs between their API form (v1::Job) and their table row (DBJobInfo).
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "pkg/api/v1/types.h"
#include "pkg/database/jobs/jobs.h"
#include "util/result/result.h"

namespace quellith::inside {

// The row of a job about to be created; id and times are left to the store.
//   Name, ResourceVersion (also 0), Models (also empty) and Status (also
//   empty) are always present;
//   Labels, Restrictions, Tolerations, Affinity and ScheduleResult hold the
//   JSON texts of the job's values, present only when the job has entries
//   (the API record cannot tell an absent list or map from an empty one);
//   Requests is present when the job has requests, Reason when non-empty;
//   a field added to both the job and the row is stored the same way (see
//   convert::JobRows).
// A value that cannot be encoded fails it with "convert job to dbjob info
// failed, <cause>": no job is stored with a part left out.
Result<database::DBJobInfo> ConvertJob2DBResource(const v1::Job& job);
// No job gives no row.
Result<std::optional<database::DBJobInfo>> ConvertJob2DBResource(const v1::Job* job);

// The job of a stored row: kind "Job", the row's name, version and model,
// its parsed requests, restrictions, tolerations, affinity, labels and
// schedule result, state and reason, and the row's times. A soft-deleted row
// gives the state "Deleting" and its delete time, whatever its stored status.
// A stored text that cannot be read (the empty text included) fails the
// conversion with the reader's message, except the labels: those are logged
// ("convert db_job's labels error, %s") and the job has none.
Result<v1::Job> ConvertDBJob2JobObject(const database::DBJobInfo& row);
// No row gives no job and no error.
Result<std::optional<v1::Job>> ConvertDBJob2JobObject(const database::DBJobInfo* row);

}  // namespace quellith::inside
