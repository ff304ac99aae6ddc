// The task service (table resource_tasks).
#pragma once

#include <memory>

#include "pkg/apiserver/handler/resources/service.h"

namespace quellith::resources {

class ListCache;

class TasksAPIServer final : public TasksAPIInterface {
 public:
  // Listings of the whole table are answered from a reply kept while the store has had no commit
  // since (see list_cache.h).
  TasksAPIServer();

  // Removes every row for good; the table's error unchanged.
  Outcome Clear() const override;
  // Stores a new task (inside::ConvertTask2DBTask). The table's error unchanged (a live task of
  // that name: "task already exist, not need to create agian.").
  Outcome Create(const v1::Task& task) const override;
  // Deletes by "name", one table delete per value (soft, or for good with force). Every key is
  // checked first: another key fails with "Unsupport params %s=%s" and nothing is deleted. A value
  // that fails: "delete task=%s failed from database, %s" (value, cause).
  Outcome Delete(bool force, const DeleteParams& params) const override;
  // The rows the conditions select: raw rows with `sync`, else the structured list. Errors of the
  // table and of the converter unchanged.
  ListingResult<TasksListing> Get(bool sync, const db::Conditions& conditions) const override;
  // Writes each row in order (its id cleared) onto the live row with its name, or as a new row,
  // except that a row of another host never replaces the live task this server's node `own_ip`
  // runs (an older copy gathered from that host; left out and logged, see
  // CreateOrUpdateTaskBeside). The first failure ends the call: "sync task=%s from database
  // failed, %s" (name, cause).
  Outcome Sync(std::vector<database::DBTask> rows, const std::string& own_ip) const override;
  // Writes the task's fields onto the live task of its name. The table's error unchanged.
  Outcome Update(const v1::Task& task) const override;
  // Writes the status's state, reason and host IP (also when empty), with an owner its job name and
  // JSON text, and a new version onto the task `name`. Errors "get data from database error, %s",
  // "not found task=%s in database." and the table's.
  Outcome UpdateStatus(const std::string& name, const v1::TaskStatus& status) const override;

 private:
  std::shared_ptr<ListCache> cache_;
};

}  // namespace quellith::resources
