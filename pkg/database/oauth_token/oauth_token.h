// Table oauth_token (collection "tokens"): at most one access token per
// account. The JSON of a row is also the body of the tokens sync route, of
// the raw listing and of the administrator-token fetch, so it shows the
// bookkeeping block under "ID", "CreatedAt", "UpdatedAt" and "DeletedAt".
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "pkg/api/v1/datetime.h"
#include "pkg/api/v1/fields.h"
#include "util/db/conditions.h"
#include "util/db/model.h"
#include "util/result/result.h"

namespace quellith::database {

struct DBToken {
  using Self = DBToken;
  static constexpr std::string_view kTypeName = "DBToken";

  uint64_t ID = 0;
  std::string Name;
  std::string UserName;
  int64_t Version = 0;                  // version of the secret that signed the token
  std::string Token;                    // the signed token text
  std::string DurationTime;             // lifetime as requested, "0": never expires
  std::optional<v1::Time> ExpiredTime;  // absent for a token that never expires
  db::Model Model;

  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(ID, "id").Column("id").PrimaryKey(),
                      QL_FIELD(Name, "name").Column("name"),
                      QL_FIELD(UserName, "userName").Column("user_name").Index(),
                      QL_FIELD(Version, "version").Column("version"),
                      QL_FIELD(Token, "token").Column("token").Secret(),
                      QL_FIELD(DurationTime, "durationTime").Column("duration_time"),
                      QL_FIELD(ExpiredTime, "expiredTime").Column("expired_time"),
                      QL_FIELD(Model, "").InlineJson().NoYaml().InlineColumns()};
  }
  friend bool operator==(const DBToken&, const DBToken&) = default;

  std::string TableName() const { return "oauth_token"; }
  // The JSON text; "" (logged) when encoding fails.
  std::string String() const;

  // Creates the table or adds what it lacks (success is logged); fails with
  // "auto create <table> table in database failed, error %s".
  [[nodiscard]] static Outcome CreateTable();
  // Removes every row for good ("clear oauth_token table from database
  // failed, %s").
  static Outcome ClearTable();

  // Inserts the token; fails with "user's token already exist, not need to
  // create again." when a live row has its user name.
  Outcome Create();
  // Replaces the live token row of the user name with this record (the
  // record takes its id): every field is written, so a never-expiring token
  // clears a stored expiry. Fails with "cannot update user's token, user's
  // token info not found from database." when there is none.
  Outcome Update();
  // Inserts the token when its user has no live token row. Otherwise the
  // record takes that row's id and replaces it (every field, the expiry
  // included), unless both carry an expiry and the incoming one is not
  // later: then nothing changes and the call succeeds.
  Outcome Sync();
  // Deletes by "name" and "user_name" (soft, or for good with force,
  // soft-deleted rows included); other keys are ignored. Conditions without
  // a known key are refused by the store and nothing changes.
  static Outcome Delete(bool force, const db::DeleteConditions& conditions);
  // Removes for good the token row `id` if it is soft-deleted; a live row is
  // never removed. Gives whether a row was removed (false when no
  // soft-deleted row has that id, for instance because another call removed
  // it first), so that a caller counts each removal once.
  static Result<bool> RemoveDeleted(uint64_t id);
  // Rows by "name", "version", "user_name", "expired_time" (a date-time in
  // any accepted form, compared as an instant) and "deleted_at" (only
  // soft-deleted rows); other keys are ignored. Newest first.
  static Result<std::vector<DBToken>> Get(const db::Conditions& conditions);
};

}  // namespace quellith::database
