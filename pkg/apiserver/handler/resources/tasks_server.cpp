#include "pkg/apiserver/handler/resources/tasks_server.h"

#include <fmt/format.h>

#include <memory>

#include "pkg/api/v1/converters.h"
#include "pkg/apiserver/handler/resources/list_cache.h"
#include "pkg/apiserver/handler/resources/list_table.h"
#include "pkg/database/tasks/tasks.h"
#include "pkg/inside/tasks.h"
#include "util/log/log.h"
#include "util/result/result.h"

namespace quellith::resources {

Outcome TasksAPIServer::Clear() const {
  if (auto cleared = database::Tasks().ClearTable(); !cleared) {
    return ErrorOf(cleared);
  }
  return {};
}

Outcome TasksAPIServer::Create(const v1::Task& task) const {
  auto row = inside::ConvertTask2DBTask(task);
  if (!row) return ErrorOf(row);
  if (auto created = database::Tasks().Create(*row); !created) return ErrorOf(created);
  return {};
}

Outcome TasksAPIServer::Delete(bool force, const DeleteParams& params) const {
  auto deleted = handler::deleteWithParams(
      params, {"name"}, [force](const std::string& key, const std::string& value) -> Outcome {
        if (auto done = database::Tasks().Delete(force, {{key, value}}); !done) {
          return std::unexpected(
              fmt::format("delete task={} failed from database, {}", value, done.error()));
        }
        return {};
      });
  if (!deleted) return ErrorOf(deleted);
  return {};
}

TasksAPIServer::TasksAPIServer() : cache_(std::make_shared<ListCache>()) {}

ListingResult<TasksListing> TasksAPIServer::Get(bool sync, const db::Conditions& conditions) const {
  return ListTable<TasksListing>(*cache_, sync, conditions);
}

Outcome TasksAPIServer::Sync(std::vector<database::DBTask> rows, const std::string& own_ip) const {
  for (auto& row : rows) {
    row.ID = 0;
    auto synced = database::CreateOrUpdateTaskBeside(row, own_ip);
    if (!synced) {
      return std::unexpected(
          fmt::format("sync task={} from database failed, {}", row.Name, synced.error()));
    }
    if (!*synced) {
      log::Info("sync task={} of host={} left out, this node={} runs the task of that name.",
                row.Name, row.HostIp.value_or(""), own_ip);
    }
  }
  return {};
}

Outcome TasksAPIServer::Update(const v1::Task& task) const {
  auto row = inside::ConvertTask2DBTask(task);
  if (!row) return ErrorOf(row);
  if (auto updated = database::Tasks().Update(*row); !updated) return ErrorOf(updated);
  return {};
}

Outcome TasksAPIServer::UpdateStatus(const std::string& name, const v1::TaskStatus& status) const {
  auto rows = database::Tasks().Get({{"name", name}});
  if (!rows) {
    return std::unexpected(fmt::format("get data from database error, {}", rows.error()));
  }
  if (rows->empty()) return std::unexpected(fmt::format("not found task={} in database.", name));

  const int64_t version = NewResourceVersion();
  for (const auto& row : *rows) {
    database::DBTask update;
    update.Name = row.Name;
    update.State = status.State;
    update.Reason = status.Reason;
    update.HostIp = status.HostIp;
    if (status.Owner) {
      update.JobName = status.Owner->JobName;
      update.Owner = v1::String(*status.Owner);
    }
    update.ResourceVersion = version;
    if (auto written = database::Tasks().Update(update); !written) {
      return ErrorOf(written);
    }
  }
  return {};
}

}  // namespace quellith::resources
