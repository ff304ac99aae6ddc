#include "pkg/inside/tasks.h"

#include "pkg/api/v1/converters.h"
#include "pkg/inside/timestamp.h"
#include "util/log/log.h"

namespace quellith::inside {

database::DBTask ConvertTask2DBTask(const v1::Task& task) {
  database::DBTask row;
  row.Name = task.ObjectMeta.Name;
  if (task.ObjectMeta.ResourceVersion != 0) row.ResourceVersion = task.ObjectMeta.ResourceVersion;
  if (task.Spec.Requests) row.Requests = v1::String(*task.Spec.Requests);
  if (!task.Spec.Restrictions.empty()) {
    row.Restriction = v1::ConvertRestriction2String(task.Spec.Restrictions);
  }
  if (!task.Spec.Tolerations.empty()) {
    auto tolerations = v1::ConvertTolerations2String(task.Spec.Tolerations);
    if (!tolerations) log::Error("{}", tolerations.error());
    row.Tolerations = tolerations.value_or(std::string());
  }
  row.State = task.Status.State;
  row.Reason = task.Status.Reason;
  row.HostIp = task.Status.HostIp;
  if (task.Status.Owner) {
    row.JobName = task.Status.Owner->JobName;
    row.Owner = v1::String(*task.Status.Owner);
  }
  if (!task.ObjectMeta.Labels.empty())
    row.Labels = v1::ConvertLabels2String(task.ObjectMeta.Labels);
  return row;
}

Result<v1::Task> ConvertDBTask2Task(const database::DBTask& row) {
  v1::Task task;
  task.TypeMeta.Kind = "Task";
  task.ObjectMeta.Name = row.Name;
  if (row.ResourceVersion) task.ObjectMeta.ResourceVersion = *row.ResourceVersion;

  if (row.Requests) {
    auto requests = v1::ConvertString2Resource(*row.Requests);
    if (!requests) return ErrorOf(requests);
    task.Spec.Requests = std::move(*requests);
  }
  if (row.Restriction) {
    auto restrictions = v1::ConvertString2Restriction(*row.Restriction);
    if (!restrictions) return ErrorOf(restrictions);
    task.Spec.Restrictions = std::move(*restrictions);
  }
  auto tolerations = v1::ConvertStringTolerations(row.Tolerations);
  if (!tolerations) return ErrorOf(tolerations);
  if (*tolerations) task.Spec.Tolerations = std::move(**tolerations);

  if (row.State) task.Status.State = *row.State;
  if (row.Reason) task.Status.Reason = *row.Reason;
  if (row.HostIp) task.Status.HostIp = *row.HostIp;
  if (row.Owner) {
    auto owner = v1::ConvertString2Owner(*row.Owner);
    if (!owner) return ErrorOf(owner);
    task.Status.Owner = std::move(*owner);
  }

  if (row.Labels) {
    auto labels = v1::ConvertString2Labels(*row.Labels);
    if (!labels) return std::unexpected("convert db_task's labels error, " + labels.error());
    task.ObjectMeta.Labels = std::move(*labels);
  }
  task.Status.Timestamp = RowTimestamp(row.Model);
  return task;
}

Result<std::vector<v1::Task>> ConvertDBTasks2Tasks(const std::vector<database::DBTask>& rows) {
  std::vector<v1::Task> tasks;
  tasks.reserve(rows.size());
  for (const database::DBTask& row : rows) {
    auto task = ConvertDBTask2Task(row);
    if (!task) return ErrorOf(task);
    tasks.push_back(std::move(*task));
  }
  return tasks;
}

}  // namespace quellith::inside
