#include "pkg/database/jobs/jobs.h"

#include <fmt/format.h>

namespace quellith::database {
namespace {

// The jobs the scheduler still has to place: the pending ones first, each
// group oldest first.
db::KeyRule Schedulable() {
  return
      [](db::Query& q, std::string_view, const db::CondValue&, const db::Conditions&) -> Outcome {
        auto added =
            q.Equal("status", std::vector<std::string>{v1::kJobPending, v1::kJobScheduleFailed});
        if (!added) return added;
        q.OrderBy("`status` ASC, `created_at` ASC, `updated_at` ASC, `id` ASC");
        return {};
      };
}

}  // namespace

const db::Table<DBJobInfo>& Jobs() {
  static const db::Table<DBJobInfo> table(db::TableSpec{
      .name = "resource_jobs",
      .collection = "jobs",
      .natural_key = {"name"},
      // `id` only breaks ties: of two rows created at the same instant the
      // later one lists first, as it would by its creation time.
      .order_by = "`created_at` DESC, `updated_at` DESC, `status` ASC, `id` DESC",
      .list_deleted = true,
      .get_keys = {{"name", db::Equal("name")},
                   {"status", db::Equal("status")},
                   {"labels", db::Fuzzy("labels")},
                   {"schedule", Schedulable()},
                   {"updated_at", db::AtOrAfter("updated_at")},
                   {"before_created_at", db::Before("created_at")},
                   {"deleted_at", db::OnlyDeleted()},
                   {"live", db::OnlyLive()},
                   {"limit", db::PageLimit(kMaxJobPageRows)},
                   {"offset", db::PageOffset()}},
      .delete_keys = {{"name", db::Equal("name")}, {"before_created_at", db::Before("created_at")}},
      .exists_message = "jobs already exist, not need to create again.",
      .not_found_message = "cannot update jobs, jobs not found from database.",
      // The per-creator bound counts a creator's live pending jobs by this.
      .indexes = {{"creator", "status", "deleted_at"}},
  });
  return table;
}

Result<bool> CreateJobWithinCreatorBound(DBJobInfo& row, int64_t max_pending) {
  if (!row.Creator || row.Creator->empty()) {
    if (auto created = Jobs().Create(row); !created) return ErrorOf(created);
    return true;
  }
  db::Query held = Jobs().NewQuery();
  held.Where("`creator` = ? AND `status` = ?",
             {db::Value::Text(*row.Creator), db::Value::Text(std::string(v1::kJobPending))});
  return Jobs().CreateWithin(row, held, max_pending);
}

Outcome WriteBackJobPlacement(DBJobInfo& row, std::optional<int64_t> read_version) {
  if (row.ID == 0) {
    return Failure(ErrorKind::kNotFound,
                   fmt::format("job={} write-back refused, the row carries no id", row.Name));
  }
  db::Query query = Jobs().NewQuery();
  query.Where("`id` = ? AND `name` = ? AND `status` = ?",
              {db::Value::Int(static_cast<int64_t>(row.ID)), db::Value::Text(row.Name),
               db::Value::Text(std::string(v1::kJobPending))});
  if (read_version) {
    query.Where("`resource_version` = ?", {db::Value::Int(*read_version)});
  } else {
    query.Where("`resource_version` IS NULL");
  }
  auto written = Jobs().UpdateCounted(row, query);
  if (!written) return ErrorOf(written);
  if (*written == 0) {
    return Failure(ErrorKind::kNotFound,
                   fmt::format("job={} write-back refused, the job is no longer pending here as "
                               "it was read (deleted, changed or placed meanwhile)",
                               row.Name));
  }
  return {};
}

}  // namespace quellith::database
