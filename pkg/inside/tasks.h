// Tasks between their API form (v1::Task) and their table row (DBTask).
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "pkg/api/v1/types.h"
#include "pkg/database/tasks/tasks.h"
#include "util/result/result.h"

namespace quellith::inside {

// The row of a task; id and times are left to the store.
//   Name always; ResourceVersion when not 0;
//   Requests as JSON text when the task has requests; Restriction,
//   Tolerations and Labels as JSON texts when they have entries;
//   State, Reason and HostIp always, also when empty;
//   with an owner: JobName (the owner's job name) and Owner (its JSON text);
//   a field added to both the task and the row is stored the same way (see
//   convert::TaskRows).
// A value that cannot be encoded fails it with "convert task to db task
// failed, <cause>": no task is stored with a part left out.
Result<database::DBTask> ConvertTask2DBTask(const v1::Task& task);

// The task of a stored row: kind "Task", name and version; requests,
// restrictions and tolerations; state, reason, host IP and owner (the row's
// JobName is not copied: the job reaches the task through its owner);
// labels; the row's times (and the delete time of a soft-deleted row). A
// stored text that cannot be read fails with the reader's message, the
// labels with "convert db_task's labels error, %s".
Result<v1::Task> ConvertDBTask2Task(const database::DBTask& row);

// The tasks of stored rows, in the given order; the first row that fails
// ends the conversion with its error.
Result<std::vector<v1::Task>> ConvertDBTasks2Tasks(const std::vector<database::DBTask>& rows);

}  // namespace quellith::inside
