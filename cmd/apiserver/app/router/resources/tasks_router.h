// The routes of the sub-group "tasks": list, delete, sync and clear of the
// task rows, and the single-task writes that no route serves.
#pragma once

#include "cmd/apiserver/app/router/common/context.h"

namespace quellith::resourceroutes {

using router::common::RequestContext;

// Empties this server's task table.
void ClearTasksTableHandler(RequestContext& context);
// Create, update and update-status of the posted Task on this server,
// once its kind is a task kind and it has a name.
void CreateTasksHandler(RequestContext& context);
// Deletes by "name" (and "force-delete") on this server; any other key,
// "ip" included, is refused before anything is deleted.
void DeleteTasksHandler(RequestContext& context);
// Lists tasks, from the leader unless "sync=true" or this is the leader.
void GetTasksHandler(RequestContext& context);
// Writes the posted task rows on this server, unchecked.
void SyncTasksHandler(RequestContext& context);
void UpdateTasksHandler(RequestContext& context);
void UpdateTasksStatusHandler(RequestContext& context);

}  // namespace quellith::resourceroutes
