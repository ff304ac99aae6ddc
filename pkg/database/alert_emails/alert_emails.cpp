#include "pkg/database/alert_emails/alert_emails.h"

#include <set>

#include "pkg/api/v1/converters.h"
#include "pkg/api/v1/json_codec.h"
#include "util/db/row_string.h"
#include "util/db/table.h"
#include "util/log/log.h"

QL_JSON_INSTANTIATE(quellith::database::DBAlertEmail);
QL_JSON_INSTANTIATE(std::vector<quellith::database::DBAlertEmail>);

namespace quellith::database {
namespace {

const db::Table<DBAlertEmail>& Emails() {
  static const db::Table<DBAlertEmail> table(db::TableSpec{
      .name = "alert_emails",
      .collection = "emails",
      .log_name = "alert_email",
      .order_by = "`id` ASC",
      .get_keys = {{"is_sync", db::Equal("is_sync")}, {"deleted_at", db::OnlyDeleted()}},
  });
  return table;
}

// The query of one row by id, soft-deleted or not.
Result<db::Query> ById(uint64_t id) {
  db::Query query = Emails().NewQuery();
  query.SetScope(db::Query::Scope::kAll);
  if (auto added = query.Equal("id", static_cast<int64_t>(id)); !added) {
    return ErrorOf(added);
  }
  return query;
}

// The settings row: the first by id, soft-deleted or not.
Result<std::optional<DBAlertEmail>> TheRow() {
  db::Query query = Emails().NewQuery();
  query.SetScope(db::Query::Scope::kAll);
  return Emails().First(std::move(query));
}

// Writes the record's set fields onto the stored row (the record takes its
// id). A soft-deleted row comes back to life, unless the record itself
// carries a deletion time.
Outcome WriteOnto(DBAlertEmail& record, const DBAlertEmail& row) {
  record.ID = row.ID;
  auto query = ById(row.ID);
  if (!query) return ErrorOf(query);
  if (auto written = Emails().UpdateWhere(record, *query); !written) return written;
  if (row.Model.DeletedAt && !record.Model.DeletedAt) return Emails().Undelete(*query);
  return {};
}

// The two list texts united: `stored` entries first, then `incoming` ones,
// each once; an absent side gives the other.
Result<std::optional<std::string>> UniteLists(const std::optional<std::string>& stored,
                                              const std::optional<std::string>& incoming) {
  if (!stored) return incoming;
  if (!incoming) return stored;
  auto first = v1::ConvertString2Lists(*stored);
  if (!first) return ErrorOf(first);
  auto second = v1::ConvertString2Lists(*incoming);
  if (!second) return ErrorOf(second);
  std::vector<std::string> united;
  std::set<std::string> seen;
  for (const auto* list : {&*first, &*second}) {
    for (const std::string& address : *list) {
      if (seen.insert(address).second) united.push_back(address);
    }
  }
  auto text = v1::ConvertLists2String(united);
  if (!text) return ErrorOf(text);
  return std::optional<std::string>(std::move(*text));
}

}  // namespace

Result<DBAlertEmail> MegreTwoEmails(const DBAlertEmail& stored, const DBAlertEmail& incoming) {
  DBAlertEmail merged = stored;
  auto receivers = UniteLists(stored.Receviers, incoming.Receviers);
  if (!receivers) return ErrorOf(receivers);
  auto cc = UniteLists(stored.CcReceviers, incoming.CcReceviers);
  if (!cc) return ErrorOf(cc);
  merged.Receviers = std::move(*receivers);
  merged.CcReceviers = std::move(*cc);
  return merged;
}

std::string DBAlertEmail::String() const { return db::RowString(*this, kTypeName); }

Outcome DBAlertEmail::CreateTable() { return Emails().CreateTable(); }

Outcome DBAlertEmail::ClearTable() { return Emails().ClearTable(); }

Outcome DBAlertEmail::CreateOrUpdate() {
  auto row = TheRow();
  if (!row) return ErrorOf(row);
  if (!*row) return Emails().Insert(*this);
  return WriteOnto(*this, **row);
}

Outcome DBAlertEmail::Sync(bool merge) {
  auto row = TheRow();
  if (!row) return ErrorOf(row);
  IsSync = true;
  if (!*row) return Emails().Insert(*this);
  const DBAlertEmail& stored = **row;
  // Deleted settings have nothing to merge: the sent ones take their place.
  if (!merge || stored.Model.DeletedAt) return WriteOnto(*this, stored);
  if (stored.IsSync.value_or(false)) {
    auto merged = MegreTwoEmails(stored, *this);
    if (!merged) return ErrorOf(merged);
    merged->IsSync = true;
    return WriteOnto(*merged, stored);
  }
  log::Info("new alert email had new action, not need merged to others before synced.");
  DBAlertEmail mark;
  mark.IsSync = true;
  return WriteOnto(mark, stored);
}

Outcome DBAlertEmail::Delete(bool force) {
  auto row = TheRow();
  if (!row) return ErrorOf(row);
  if (!*row) return {};
  auto query = ById((*row)->ID);
  if (!query) return ErrorOf(query);
  return Emails().DeleteWhere(*query, force);
}

Result<std::vector<DBAlertEmail>> DBAlertEmail::Get(const db::Conditions& conditions) {
  auto rows = Emails().Get(conditions);
  if (rows && rows->size() > 1) rows->resize(1);
  return rows;
}

}  // namespace quellith::database
