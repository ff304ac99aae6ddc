// A job row into the job's API form, and the rules that pair the job's
// fields with the row's (see row_map.h).
#pragma once

#include <string_view>

#include "pkg/api/v1/rows.h"
#include "pkg/api/v1/types.h"
#include "pkg/inside/convert/row_map.h"
#include "util/result/result.h"

namespace quellith::convert {

// A job and its row: every field of the job with a column of its JSON key is
// stored as it is (texts) or as its JSON text (requests, restrictions,
// tolerations, affinity, labels, schedule result). Where the row departs:
//   "models" holds the model of the job's `Spec` and "status" the state;
//   version, model and state are written even when empty or 0;
//   a sync compares name, requests, restrictions, state, reason and schedule
//   result only;
//   tolerations that cannot be read fail with the restrictions' text, and
//   labels that cannot be read are logged ("convert db_job's labels error,
//   %s") and the job listed without them;
//   the creator is the row's own: the server stamps it on the row.
// The kind is fixed and the times come from the store's bookkeeping.
struct JobRows {
  using Object = v1::Job;
  static constexpr RowRule kRules[] = {
      {.row = "id", .flags = kRowOnly},
      {.row = "resourceVersion", .flags = kKeepEmpty | kNotCompared},
      {.row = "models", .object = "model", .flags = kKeepEmpty | kNotCompared},
      {.row = "tolerations",
       .flags = kNotCompared,
       .read_error = "convert string to restriction failed, "},
      {.row = "status", .object = "state", .flags = kKeepEmpty},
      {.row = "labels",
       .flags = kNotCompared | kLenientRead,
       .read_error = "convert db_job's labels error, convert labels string to map failed, "},
      {.row = "affinity", .flags = kNotCompared},
      // Stamped by the server that stores the job, so no job a caller posts
      // carries it.
      {.row = "creator", .flags = kRowOnly},
  };
  static constexpr std::string_view kNotStored[] = {"kind", "taints", "timestamp"};
  static constexpr std::string_view kWriteError = "convert job to dbjob info failed, ";
};

// The job of a row's fields: kind "Job" and every paired field; no times (a
// row read from a sync listing carries none). A stored text that cannot be
// read (the empty text included) fails the conversion with its read error,
// except the labels (see JobRows).
inline Result<v1::Job> ConvertJobRowFields(const v1::DBJobInfo& row) {
  v1::Job job;
  job.TypeMeta.Kind = "Job";
  if (auto read = RowToObject<JobRows>(row, job); !read) return ErrorOf(read);
  return job;
}

}  // namespace quellith::convert
