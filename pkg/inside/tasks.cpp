#include "pkg/inside/tasks.h"

#include "pkg/inside/convert/task_object.h"
#include "pkg/inside/timestamp.h"

namespace quellith::inside {

Result<database::DBTask> ConvertTask2DBTask(const v1::Task& task) {
  auto row = convert::ObjectToRow<convert::TaskRows, database::DBTask>(task);
  if (row && task.Status.Owner) row->JobName = task.Status.Owner->JobName;
  return row;
}

Result<v1::Task> ConvertDBTask2Task(const database::DBTask& row) {
  v1::Task task;
  task.TypeMeta.Kind = "Task";
  if (auto read = convert::RowToObject<convert::TaskRows>(row, task); !read) return ErrorOf(read);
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
