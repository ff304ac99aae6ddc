#include "cmd/apiserver/app/router/resources/tasks_router.h"

#include "cmd/apiserver/app/router/resources/flows.h"
#include "pkg/apiserver/facade.h"
#include "pkg/database/tasks/tasks.h"
#include "pkg/inside/kinds.h"
#include "util/result/result.h"

namespace quellith::resourceroutes {
namespace {

Outcome validateTask(const v1::Task& task) {
  auto kind = inside::ConvertKind2InternalKind(task.TypeMeta.Kind);
  if (!kind) return std::unexpected("validate task kind error, " + kind.error());
  if (*kind != "Task") {
    return std::unexpected(std::string("validate task kind error, kind must input Task."));
  }
  if (task.ObjectMeta.Name.empty()) {
    return std::unexpected(std::string("validate task name error, name is nil."));
  }
  return {};
}

// Decodes and checks the posted Task, then runs `write` on this server.
// `done` is the reply when it succeeds.
void TaskWrite(router::common::RequestContext& context, std::string_view failed,
               std::string_view done, const std::function<Outcome(const v1::Task&)>& write) {
  auto task = v1::FromJson<v1::Task>(context.request().body);
  if (!task) return Fail(context, fmt::format("{}, error {}", failed, task.error()));
  if (auto valid = validateTask(*task); !valid) {
    return Fail(context, fmt::format("{}, validate input task error {}", failed, valid.error()));
  }
  auto written = write(*task);
  if (!written) return Fail(context, fmt::format("{}, error {}", failed, written.error()));
  context.OkText(done);
}

}  // namespace

void ClearTasksTableHandler(RequestContext& context) {
  ClearFlow(context, Kind::kTasks, context.api().TasksAPI().Clear());
}

void CreateTasksHandler(RequestContext& context) {
  TaskWrite(context, "create task resources failed", "Create task success.",
            [&](const v1::Task& task) { return context.api().TasksAPI().Create(task); });
}

void DeleteTasksHandler(RequestContext& context) {
  DeleteFlow(context, Kind::kTasks, [&](bool force, const resources::DeleteParams& params) {
    return context.api().TasksAPI().Delete(force, params);
  });
}

void GetTasksHandler(RequestContext& context) {
  ListFlow(context, Kind::kTasks, [&](bool sync, const db::Conditions& conditions) {
    return ListingReply(context.api().TasksAPI().Get(sync, conditions));
  });
}

void SyncTasksHandler(RequestContext& context) {
  SyncFlow<database::DBTask>(context,
                             {.decode = "sync task resources failed, error {}",
                              .service = "sync tasks resources failed, error {}",
                              .done = TextsOf(Kind::kTasks).synced},
                             {}, [&](std::vector<database::DBTask> rows) {
                               return context.api().TasksAPI().Sync(std::move(rows));
                             });
}

void UpdateTasksHandler(RequestContext& context) {
  TaskWrite(context, "update task resources failed", "Update task success.",
            [&](const v1::Task& task) { return context.api().TasksAPI().Update(task); });
}

void UpdateTasksStatusHandler(RequestContext& context) {
  TaskWrite(context, "update task status failed", "Update task status success.",
            [&](const v1::Task& task) {
              return context.api().TasksAPI().UpdateStatus(task.ObjectMeta.Name, task.Status);
            });
}

}  // namespace quellith::resourceroutes
