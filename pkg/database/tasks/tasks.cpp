#include "pkg/database/tasks/tasks.h"

namespace quellith::database {

const db::Table<DBTask>& Tasks() {
  static const db::Table<DBTask> table(db::TableSpec{
      .name = "resource_tasks",
      .collection = "tasks",
      .natural_key = {"name"},
      // `id` only breaks ties, so that the tasks of one job list in a fixed order.
      .order_by = "`job_name` ASC, `id` ASC",
      .get_keys = {{"name", db::Equal("name")},
                   {"state", db::Equal("state")},
                   {"ip", db::Equal("host_ip")},
                   {"host_ip", db::Equal("host_ip")},
                   {"job_name", db::Equal("job_name")},
                   {"labels", db::Fuzzy("labels")},
                   {"deleted_at", db::OnlyDeleted()},
                   {"vaild_nodes", db::NotInCommaList("host_ip")}},
      .delete_keys = {{"name", db::Equal("name")}},
      .exists_message = "task already exist, not need to create agian.",
      .not_found_message = "cannot update task, task not found from database.",
  });
  return table;
}

}  // namespace quellith::database
