#include "pkg/inside/jobs.h"

#include "pkg/api/v1/converters.h"
#include "pkg/inside/convert/job_object.h"
#include "pkg/inside/timestamp.h"
#include "util/log/log.h"

namespace quellith::inside {

database::DBJobInfo ConvertJob2DBResource(const v1::Job& job) {
  database::DBJobInfo row;
  row.Name = job.ObjectMeta.Name;
  if (!job.ObjectMeta.Labels.empty()) row.Labels = v1::ConvertLabels2String(job.ObjectMeta.Labels);
  row.ResourceVersion = job.ObjectMeta.ResourceVersion;
  row.Models = job.Spec.Model;
  if (job.Spec.Requests) row.Requests = v1::String(*job.Spec.Requests);
  if (!job.Spec.Restrictions.empty()) {
    row.Restrictions = v1::ConvertRestriction2String(job.Spec.Restrictions);
  }
  if (!job.Spec.Tolerations.empty()) {
    auto tolerations = v1::ConvertTolerations2String(job.Spec.Tolerations);
    if (!tolerations) log::Error("{}", tolerations.error());
    row.Tolerations = tolerations.value_or(std::string());
  }
  if (!job.Spec.Affinity.empty()) row.Affinity = v1::ConvertLabels2String(job.Spec.Affinity);
  row.Status = job.Status.State;
  if (!job.Status.Reason.empty()) row.Reason = job.Status.Reason;
  if (!job.Status.ScheduleResult.empty()) {
    auto schedule = v1::ConvertScheduleInfo2String(job.Status.ScheduleResult);
    if (schedule) {
      row.ScheduleResult = std::move(*schedule);
    } else {
      log::Error("convert job to dbjob info failed, {}", schedule.error());
    }
  }
  return row;
}

std::optional<database::DBJobInfo> ConvertJob2DBResource(const v1::Job* job) {
  if (job == nullptr) return std::nullopt;
  return ConvertJob2DBResource(*job);
}

Result<v1::Job> ConvertDBJob2JobObject(const database::DBJobInfo& row) {
  auto converted = convert::ConvertJobRowFields(row);
  if (!converted) return converted;
  v1::Job& job = *converted;
  job.Status.Timestamp = RowTimestamp(row.Model);
  if (row.Model.DeletedAt) job.Status.State = v1::kJobDeleting;
  return converted;
}

Result<std::optional<v1::Job>> ConvertDBJob2JobObject(const database::DBJobInfo* row) {
  if (row == nullptr) return std::optional<v1::Job>();
  auto job = ConvertDBJob2JobObject(*row);
  if (!job) return ErrorOf(job);
  return std::optional<v1::Job>(std::move(*job));
}

}  // namespace quellith::inside
