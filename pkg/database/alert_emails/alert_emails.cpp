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
std::expected<db::Query, std::string> ById(uint64_t id) {
  db::Query query = Emails().NewQuery();
  query.SetScope(db::Query::Scope::kAll);
  if (auto added = query.Equal("id", static_cast<int64_t>(id)); !added) {
    return std::unexpected(std::move(added.error()));
  }
  return query;
}

// The settings row: the first by id, soft-deleted or not.
std::expected<std::optional<DBAlertEmail>, std::string> TheRow() {
  db::Query query = Emails().NewQuery();
  query.SetScope(db::Query::Scope::kAll);
  return Emails().First(std::move(query));
}

// Writes the record's set fields onto the stored row (the record takes its
// id). A soft-deleted row comes back to life, unless the record itself
// carries a deletion time.
std::expected<void, std::string> WriteOnto(DBAlertEmail& record, const DBAlertEmail& row) {
  record.ID = row.ID;
  auto query = ById(row.ID);
  if (!query) return std::unexpected(std::move(query.error()));
  if (auto written = Emails().UpdateWhere(record, *query); !written) return written;
  if (row.Model.DeletedAt && !record.Model.DeletedAt) return Emails().Undelete(*query);
  return {};
}

// The two list texts united: `stored` entries first, then `incoming` ones,
// each once; an absent side gives the other.
std::expected<std::optional<std::string>, std::string> UniteLists(
    const std::optional<std::string>& stored, const std::optional<std::string>& incoming) {
  if (!stored) return incoming;
  if (!incoming) return stored;
  auto first = v1::ConvertString2Lists(*stored);
  if (!first) return std::unexpected(std::move(first.error()));
  auto second = v1::ConvertString2Lists(*incoming);
  if (!second) return std::unexpected(std::move(second.error()));
  std::vector<std::string> united;
  std::set<std::string> seen;
  for (const auto* list : {&*first, &*second}) {
    for (const std::string& address : *list) {
      if (seen.insert(address).second) united.push_back(address);
    }
  }
  auto text = v1::ConvertLists2String(united);
  if (!text) return std::unexpected(std::move(text.error()));
  return std::optional<std::string>(std::move(*text));
}

}  // namespace

std::expected<DBAlertEmail, std::string> MegreTwoEmails(const DBAlertEmail& stored,
                                                        const DBAlertEmail& incoming) {
  DBAlertEmail merged = stored;
  auto receivers = UniteLists(stored.Receviers, incoming.Receviers);
  if (!receivers) return std::unexpected(std::move(receivers.error()));
  auto cc = UniteLists(stored.CcReceviers, incoming.CcReceviers);
  if (!cc) return std::unexpected(std::move(cc.error()));
  merged.Receviers = std::move(*receivers);
  merged.CcReceviers = std::move(*cc);
  return merged;
}

std::string DBAlertEmail::String() const { return db::RowString(*this, kTypeName); }

std::expected<void, std::string> DBAlertEmail::CreateTable() {
  return Emails().CreateTable();
}

std::expected<void, std::string> DBAlertEmail::ClearTable() { return Emails().ClearTable(); }

std::expected<void, std::string> DBAlertEmail::CreateOrUpdate() {
  auto row = TheRow();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return Emails().Insert(*this);
  return WriteOnto(*this, **row);
}

std::expected<void, std::string> DBAlertEmail::Sync(bool merge) {
  auto row = TheRow();
  if (!row) return std::unexpected(std::move(row.error()));
  IsSync = true;
  if (!*row) return Emails().Insert(*this);
  const DBAlertEmail& stored = **row;
  // Deleted settings have nothing to merge: the sent ones take their place.
  if (!merge || stored.Model.DeletedAt) return WriteOnto(*this, stored);
  if (stored.IsSync.value_or(false)) {
    auto merged = MegreTwoEmails(stored, *this);
    if (!merged) return std::unexpected(std::move(merged.error()));
    merged->IsSync = true;
    return WriteOnto(*merged, stored);
  }
  log::Info("new alert email had new action, not need merged to others before synced.");
  DBAlertEmail mark;
  mark.IsSync = true;
  return WriteOnto(mark, stored);
}

std::expected<void, std::string> DBAlertEmail::Delete(bool force) {
  auto row = TheRow();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return {};
  auto query = ById((*row)->ID);
  if (!query) return std::unexpected(std::move(query.error()));
  return Emails().DeleteWhere(*query, force);
}

std::expected<std::vector<DBAlertEmail>, std::string> DBAlertEmail::Get(
    const db::Conditions& conditions) {
  auto rows = Emails().Get(conditions);
  if (rows && rows->size() > 1) rows->resize(1);
  return rows;
}

}  // namespace quellith::database
