#include "pkg/database/oauth_user/oauth_user.h"

#include "pkg/api/v1/json_codec.h"
#include "util/db/row_string.h"
#include "util/db/table.h"

QL_JSON_INSTANTIATE(quellith::database::DBUser);
QL_JSON_INSTANTIATE(std::vector<quellith::database::DBUser>);

namespace quellith::database {
namespace {

const db::Table<DBUser>& Users() {
  static const db::Table<DBUser> table(db::TableSpec{
      .name = "oauth_user",
      .collection = "users",
      .natural_key = {"user_name"},
      // `id` breaks ties of rows created within the same instant.
      .order_by = "`created_at` DESC, `id` DESC",
      .get_keys = {{"user_name", db::Equal("user_name")}, {"deleted_at", db::OnlyDeleted()}},
      .delete_keys = {{"user_name", db::Equal("user_name")}},
      .refuse_unknown_delete_keys = false,
      .exists_message = "user already exist, not need to create again.",
      .not_found_message = "cannot update user, user info not found from database.",
  });
  return table;
}

}  // namespace

std::string DBUser::String() const { return db::RowString(*this, kTypeName); }

Outcome DBUser::CreateTable() { return Users().CreateTable(); }

Outcome DBUser::ClearTable() { return Users().ClearTable(); }

Outcome DBUser::Create() { return Users().Create(*this); }

Outcome DBUser::Update() { return Users().Update(*this); }

Outcome DBUser::Sync() { return Users().CreateOrUpdate(*this); }

Outcome DBUser::Delete(bool force, const db::DeleteConditions& conditions) {
  return Users().Delete(force, conditions);
}

Result<std::vector<DBUser>> DBUser::Get(const db::Conditions& conditions) {
  return Users().Get(conditions);
}

}  // namespace quellith::database
