// The routes of the sub-group "tasks": list, delete, sync and clear of the
// task rows, and the single-task writes that no route serves.
#pragma once

#include "cmd/apiserver/app/router/route_handlers.h"

namespace quellith::resourceroutes {

class TasksRouterHandler final : public router::TasksRouterInterface {
 public:
  // Empties this server's task table.
  void ClearTasksTableHandler(router::RequestContext& context) const override;
  // Create, update and update-status of the posted Task on this server,
  // once its kind is a task kind and it has a name.
  void CreateTasksHandler(router::RequestContext& context) const override;
  // Deletes by "name" (and "force-delete") on this server; any other key,
  // "ip" included, is refused before anything is deleted.
  void DeleteTasksHandler(router::RequestContext& context) const override;
  // Lists tasks, from the leader unless "sync=true" or this is the leader.
  void GetTasksHandler(router::RequestContext& context) const override;
  // Writes the posted task rows on this server, unchecked.
  void SyncTasksHandler(router::RequestContext& context) const override;
  void UpdateTasksHandler(router::RequestContext& context) const override;
  void UpdateTasksStatusHandler(router::RequestContext& context) const override;
};

}  // namespace quellith::resourceroutes
