#include "pkg/inside/jobs.h"

#include "pkg/inside/convert/job_object.h"
#include "pkg/inside/timestamp.h"

namespace quellith::inside {

Result<database::DBJobInfo> ConvertJob2DBResource(const v1::Job& job) {
  return convert::ObjectToRow<convert::JobRows, database::DBJobInfo>(job);
}

Result<std::optional<database::DBJobInfo>> ConvertJob2DBResource(const v1::Job* job) {
  if (job == nullptr) return std::optional<database::DBJobInfo>();
  auto row = ConvertJob2DBResource(*job);
  if (!row) return ErrorOf(row);
  return std::optional<database::DBJobInfo>(std::move(*row));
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
