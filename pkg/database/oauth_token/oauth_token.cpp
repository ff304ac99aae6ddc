#include "pkg/database/oauth_token/oauth_token.h"

#include <fmt/format.h>

#include "pkg/api/v1/json_codec.h"
#include "util/db/row_string.h"
#include "util/db/table.h"
#include "util/db/table_core.h"

QL_JSON_INSTANTIATE(quellith::database::DBToken);
QL_JSON_INSTANTIATE(std::vector<quellith::database::DBToken>);

namespace quellith::database {
namespace {

// `column` equals a date-time value given in any accepted form.
db::KeyRule TimeEqual(std::string column) {
  return
      [column = std::move(column)](db::Query& q, std::string_view key, const db::CondValue& value,
                                   const db::Conditions&) -> Outcome {
        auto stored = db::TimeConditionValue(key, value);
        if (!stored) return ErrorOf(stored);
        return q.Compare(column, "=", db::Value::Text(std::move(*stored)));
      };
}

const db::Table<DBToken>& Tokens() {
  static const db::Table<DBToken> table(db::TableSpec{
      .name = "oauth_token",
      .collection = "tokens",
      .natural_key = {"user_name"},
      // `id` breaks ties of rows created within the same instant.
      .order_by = "`created_at` DESC, `id` DESC",
      .get_keys = {{"name", db::Equal("name")},
                   {"version", db::Equal("version")},
                   {"user_name", db::Equal("user_name")},
                   {"expired_time", TimeEqual("expired_time")},
                   {"deleted_at", db::OnlyDeleted()}},
      .delete_keys = {{"name", db::Equal("name")}, {"user_name", db::Equal("user_name")}},
      .refuse_unknown_delete_keys = false,
      .exists_message = "user's token already exist, not need to create again.",
      .not_found_message = "cannot update user's token, user's token info not found from database.",
      .clear_failed_format = "clear {} table from database failed, {}",
  });
  return table;
}

}  // namespace

std::string DBToken::String() const { return db::RowString(*this, kTypeName); }

Outcome DBToken::CreateTable() { return Tokens().CreateTable(); }

Outcome DBToken::ClearTable() { return Tokens().ClearTable(); }

Outcome DBToken::Create() { return Tokens().Create(*this); }

Outcome DBToken::Update() {
  auto found = Tokens().Lookup(*this);
  if (!found) return ErrorOf(found);
  if (!*found) return std::unexpected(Tokens().spec().not_found_message);
  ID = (*found)->ID;
  // The expiry belongs to the token text: a re-issued token that never
  // expires must not keep the old token's expiry.
  return Tokens().UpdateById(*this, db::WriteMode::kAllFields);
}

Outcome DBToken::Sync() {
  auto found = Tokens().InsertOrFind(*this);
  if (!found) return ErrorOf(found);
  if (!*found) return {};
  const DBToken& stored = **found;
  ID = stored.ID;
  // The stored token lives at least as long: keep it.
  if (stored.ExpiredTime && ExpiredTime && *ExpiredTime <= *stored.ExpiredTime) return {};
  // Every field, the expiry included, so that the row ends as synced.
  return Tokens().UpdateById(*this, db::WriteMode::kAllFields);
}

Outcome DBToken::Delete(bool force, const db::DeleteConditions& conditions) {
  return Tokens().Delete(force, conditions);
}

Result<bool> DBToken::RemoveDeleted(uint64_t id) {
  const auto& table = Tokens();
  auto store = db::GetDB(table.info().collection);
  if (!store) {
    return std::unexpected(fmt::format("get database of {} failed, the database is not open",
                                       table.info().collection));
  }
  db::Query query = table.NewQuery();
  query.Where("`id` = ?", {db::Value::Int(static_cast<int64_t>(id))});
  query.Where("`deleted_at` IS NOT NULL");
  auto removed = db::DeleteRows(*store, table.info(), query, /*force=*/true, "");
  if (!removed) return ErrorOf(removed);
  return *removed > 0;
}

Result<std::vector<DBToken>> DBToken::Get(const db::Conditions& conditions) {
  return Tokens().Get(conditions);
}

}  // namespace quellith::database
