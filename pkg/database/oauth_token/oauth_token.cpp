#include "pkg/database/oauth_token/oauth_token.h"

#include <fmt/format.h>

#include "util/db/table_core.h"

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

}  // namespace

const TokenTable& Tokens() {
  static const TokenTable table(db::TableSpec{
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

Outcome TokenTable::Update(DBToken& row) const {
  auto found = Lookup(row);
  if (!found) return ErrorOf(found);
  if (!*found) return std::unexpected(spec().not_found_message);
  row.ID = (*found)->ID;
  // The expiry belongs to the token text: a re-issued token that never
  // expires must not keep the old token's expiry.
  return UpdateById(row, db::WriteMode::kAllFields);
}

Outcome TokenTable::Sync(DBToken& row) const {
  auto found = InsertOrFind(row);
  if (!found) return ErrorOf(found);
  if (!*found) return {};
  const DBToken& stored = **found;
  row.ID = stored.ID;
  // The stored token lives at least as long: keep it.
  if (stored.ExpiredTime && row.ExpiredTime && *row.ExpiredTime <= *stored.ExpiredTime) return {};
  // Every field, the expiry included, so that the row ends as synced.
  return UpdateById(row, db::WriteMode::kAllFields);
}

Result<bool> TokenTable::RemoveDeleted(uint64_t id) const {
  auto store = db::GetDB(info().collection);
  if (!store) {
    return std::unexpected(
        fmt::format("get database of {} failed, the database is not open", info().collection));
  }
  db::Query query = NewQuery();
  query.Where("`id` = ?", {db::Value::Int(static_cast<int64_t>(id))});
  query.Where("`deleted_at` IS NOT NULL");
  auto removed = db::DeleteRows(*store, info(), query, /*force=*/true, "");
  if (!removed) return ErrorOf(removed);
  return *removed > 0;
}

}  // namespace quellith::database
