// A job row, as the store keeps it or as the sync listing sends it, into
// the job's API form.
#pragma once

#include "pkg/api/v1/converters.h"
#include "pkg/api/v1/rows.h"
#include "pkg/api/v1/types.h"
#include "util/log/log.h"
#include "util/result/result.h"

namespace quellith::convert {

// The job of a row's fields: kind "Job", the row's name, version and model,
// its parsed requests, restrictions, tolerations, affinity, labels and
// schedule result, state and reason; no times. A stored text that cannot be
// read (the empty text included) fails the conversion with the reader's
// message, except the labels: those are logged ("convert db_job's labels
// error, %s") and the job has none. `Row` is any row type with the job
// row's field names.
template <class Row>
Result<v1::Job> ConvertJobRowFields(const Row& row) {
  v1::Job job;
  job.TypeMeta.Kind = "Job";
  job.ObjectMeta.Name = row.Name;
  if (row.ResourceVersion) job.ObjectMeta.ResourceVersion = *row.ResourceVersion;
  if (row.Models) job.Spec.Model = *row.Models;
  if (row.Requests) {
    auto requests = v1::ConvertString2Resource(*row.Requests);
    if (!requests) return ErrorOf(requests);
    job.Spec.Requests = std::move(*requests);
  }
  if (row.Restrictions) {
    auto restrictions = v1::ConvertString2Restriction(*row.Restrictions);
    if (!restrictions) return ErrorOf(restrictions);
    job.Spec.Restrictions = std::move(*restrictions);
  }
  auto tolerations = v1::ConvertStringTolerations(row.Tolerations);
  if (!tolerations) return ErrorOf(tolerations);
  if (*tolerations) job.Spec.Tolerations = std::move(**tolerations);
  if (row.Affinity) {
    auto affinity = v1::ConvertString2Labels(*row.Affinity);
    if (!affinity) return ErrorOf(affinity);
    job.Spec.Affinity = std::move(*affinity);
  }
  if (row.Status) job.Status.State = *row.Status;
  if (row.Reason) job.Status.Reason = *row.Reason;
  if (row.Labels) {
    // A job whose labels cannot be read is still listed, without labels.
    auto labels = v1::ConvertString2Labels(*row.Labels);
    if (labels) {
      job.ObjectMeta.Labels = std::move(*labels);
    } else {
      log::Error("convert db_job's labels error, {}", labels.error());
    }
  }
  if (row.ScheduleResult) {
    auto schedule = v1::ConvertString2ScheduleInfoList(*row.ScheduleResult);
    if (!schedule) return ErrorOf(schedule);
    job.Status.ScheduleResult = std::move(*schedule);
  }
  return job;
}

// The job of a sync-listing row (which carries no times).
inline Result<v1::Job> ConvertDBJob2JobObject(const v1::DBJobInfo& row) {
  return ConvertJobRowFields(row);
}

}  // namespace quellith::convert
