#include "pkg/database/oauth_user/oauth_user.h"

namespace quellith::database {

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

}  // namespace quellith::database
