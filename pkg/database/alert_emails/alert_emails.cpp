#include "pkg/database/alert_emails/alert_emails.h"

#include "pkg/api/v1/email_merge.h"
#include "util/log/log.h"

namespace quellith::database {
namespace {

using Emails = db::Table<DBAlertEmail>;

// The query of one row by id, soft-deleted or not.
Result<db::Query> ById(const Emails& table, uint64_t id) {
  db::Query query = table.NewQuery();
  query.SetScope(db::Query::Scope::kAll);
  if (auto added = query.Equal("id", static_cast<int64_t>(id)); !added) {
    return ErrorOf(added);
  }
  return query;
}

// The settings row: the first by id, soft-deleted or not.
Result<std::optional<DBAlertEmail>> TheRow(const Emails& table) {
  db::Query query = table.NewQuery();
  query.SetScope(db::Query::Scope::kAll);
  return table.First(std::move(query));
}

// Writes the record's set fields onto the stored row (the record takes its
// id). A soft-deleted row comes back to life, unless the record itself
// carries a deletion time.
Outcome WriteOnto(const Emails& table, DBAlertEmail& record, const DBAlertEmail& row) {
  record.ID = row.ID;
  auto query = ById(table, row.ID);
  if (!query) return ErrorOf(query);
  if (auto written = table.UpdateWhere(record, *query); !written) return written;
  if (row.Model.DeletedAt && !record.Model.DeletedAt) return table.Undelete(*query);
  return {};
}

}  // namespace

const AlertEmailTable& AlertEmails() {
  static const AlertEmailTable table(db::TableSpec{
      .name = "alert_emails",
      .collection = "emails",
      .log_name = "alert_email",
      .order_by = "`id` ASC",
      .get_keys = {{"is_sync", db::Equal("is_sync")}, {"deleted_at", db::OnlyDeleted()}},
  });
  return table;
}

Outcome AlertEmailTable::CreateOrUpdate(DBAlertEmail& record) const {
  auto row = TheRow(*this);
  if (!row) return ErrorOf(row);
  if (!*row) return Insert(record);
  return WriteOnto(*this, record, **row);
}

Outcome AlertEmailTable::Sync(DBAlertEmail& record, bool merge) const {
  auto row = TheRow(*this);
  if (!row) return ErrorOf(row);
  record.IsSync = true;
  if (!*row) return Insert(record);
  const DBAlertEmail& stored = **row;
  // Deleted settings have nothing to merge: the sent ones take their place.
  if (!merge || stored.Model.DeletedAt) return WriteOnto(*this, record, stored);
  if (stored.IsSync.value_or(false)) {
    auto merged = v1::MegreTwoEmails(stored, record);
    if (!merged) return ErrorOf(merged);
    merged->IsSync = true;
    return WriteOnto(*this, *merged, stored);
  }
  log::Info("new alert email had new action, not need merged to others before synced.");
  DBAlertEmail mark;
  mark.IsSync = true;
  return WriteOnto(*this, mark, stored);
}

Outcome AlertEmailTable::Delete(bool force) const {
  auto row = TheRow(*this);
  if (!row) return ErrorOf(row);
  if (!*row) return {};
  auto query = ById(*this, (*row)->ID);
  if (!query) return ErrorOf(query);
  return DeleteWhere(*query, force);
}

Result<std::vector<DBAlertEmail>> AlertEmailTable::Get(const db::Conditions& conditions) const {
  auto rows = Emails::Get(conditions);
  if (rows && rows->size() > 1) rows->resize(1);
  return rows;
}

}  // namespace quellith::database
