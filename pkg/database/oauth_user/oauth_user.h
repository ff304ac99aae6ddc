// Table oauth_user (collection "users"): one row per account, its name and
// password hash. The JSON of a row is also the body of the users sync route
// and of the raw listing, so it shows the bookkeeping block under "ID",
// "CreatedAt", "UpdatedAt" and "DeletedAt".
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "pkg/api/v1/fields.h"
#include "util/db/conditions.h"
#include "util/db/model.h"
#include "util/result/result.h"

namespace quellith::database {

struct DBUser {
  using Self = DBUser;
  static constexpr std::string_view kTypeName = "DBUser";

  uint64_t ID = 0;
  std::string UserName;
  std::string PasswordHash;
  db::Model Model;

  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(ID, "id").Column("id").PrimaryKey(),
                      QL_FIELD(UserName, "userName").Column("user_name").Index(),
                      QL_FIELD(PasswordHash, "passwordHash").Column("password_hash").Secret(),
                      QL_FIELD(Model, "").InlineJson().NoYaml().InlineColumns()};
  }
  friend bool operator==(const DBUser&, const DBUser&) = default;

  std::string TableName() const { return "oauth_user"; }
  // The JSON text; "" (logged) when encoding fails.
  std::string String() const;

  // Creates the table or adds what it lacks (success is logged); fails with
  // "auto create <table> table in database failed, error %s".
  [[nodiscard]] static Outcome CreateTable();
  // Removes every row for good ("clear oauth_user from database failed, %s").
  static Outcome ClearTable();

  // Inserts the account; fails with "user already exist, not need to create
  // again." when a live row has its user name.
  Outcome Create();
  // Writes the set fields onto the live row of the user name (the record
  // takes its id); fails with "cannot update user, user info not found from
  // database." when there is none.
  Outcome Update();
  // Inserts the account, or writes its set fields onto the live row of the
  // user name.
  Outcome Sync();
  // Deletes by "user_name" (soft, or for good with force, soft-deleted rows
  // included); other keys are ignored. Conditions without a known key are
  // refused by the store and nothing changes.
  static Outcome Delete(bool force, const db::DeleteConditions& conditions);
  // Rows by "user_name" and "deleted_at" (only soft-deleted rows); other keys
  // are ignored. Newest first.
  static Result<std::vector<DBUser>> Get(const db::Conditions& conditions);
};

}  // namespace quellith::database
