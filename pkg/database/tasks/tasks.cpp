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

Result<bool> CreateOrUpdateTaskBeside(DBTask row, const std::string& own_ip) {
  if (own_ip.empty() || !row.HostIp || *row.HostIp == own_ip) {
    if (auto written = Tasks().CreateOrUpdate(row); !written) return ErrorOf(written);
    return true;
  }
  auto held = Tasks().InsertUnlessKeyExists(row);
  if (!held) return ErrorOf(held);
  if (!*held) return true;
  // Onto the live row that holds the name, only while it is not a task of
  // this node: one statement, so a task placed here after the look-up is
  // never overwritten.
  row.ID = static_cast<uint64_t>(**held);
  db::Query query = Tasks().NewQuery();
  query.Where("`id` = ? AND (`host_ip` IS NULL OR `host_ip` <> ?)",
              {db::Value::Int(**held), db::Value::Text(own_ip)});
  auto written = Tasks().UpdateCounted(row, query);
  if (!written) return ErrorOf(written);
  return *written > 0;
}

}  // namespace quellith::database
