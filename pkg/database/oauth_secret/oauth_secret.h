// Table oauth_secret (collection "secrets"): the keys that sign tokens, each
// with its version and the count of tokens signed with it. The JSON of a row
// is also the body of the secrets sync route and of the raw listing, so it
// shows the bookkeeping block under "ID", "CreatedAt", "UpdatedAt" and
// "DeletedAt".
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "pkg/api/v1/fields.h"
#include "util/db/conditions.h"
#include "util/db/model.h"
#include "util/result/result.h"

namespace quellith::database {

struct DBSecret {
  using Self = DBSecret;
  static constexpr std::string_view kTypeName = "DBSecret";

  uint64_t ID = 0;
  std::string Secret;   // the signing key text
  int64_t Version = 0;  // creation time in Unix milliseconds
  // How many tokens signed with this secret are counted as in use; absent
  // counts as 0.
  std::optional<int64_t> Count;
  db::Model Model;

  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(ID, "id").Column("id").PrimaryKey(),
                      QL_FIELD(Secret, "secret").Column("secret").Secret(),
                      QL_FIELD(Version, "version").Column("version").Index(),
                      QL_FIELD(Count, "count").Column("count"),
                      QL_FIELD(Model, "").InlineJson().NoYaml().InlineColumns()};
  }
  friend bool operator==(const DBSecret&, const DBSecret&) = default;

  std::string TableName() const { return "oauth_secret"; }
  // The JSON text; "" (logged) when encoding fails.
  std::string String() const;

  // Creates the table or adds what it lacks (success is logged); fails with
  // "auto create <table> table in database failed, error %s".
  [[nodiscard]] static Outcome CreateTable();
  // Removes every row for good ("clear oauth_secret from database failed, %s").
  static Outcome ClearTable();

  // Inserts the secret (no lookup).
  Outcome Create();
  // Inserts the secret unless a live row has the same secret and version;
  // then nothing changes and the call succeeds.
  Outcome Sync();
  // Deletes by "secret" and "version" (soft, or for good with force,
  // soft-deleted rows included); other keys are ignored. Conditions without
  // a known key are refused by the store and nothing changes.
  static Outcome Delete(bool force, const db::DeleteConditions& conditions);
  // Rows by "secret", "version" and "deleted_at" (only soft-deleted rows);
  // other keys are ignored. Highest version first: the first row is the
  // secret that signs new tokens.
  static Result<std::vector<DBSecret>> Get(const db::Conditions& conditions);

  // Counts one token more ("create") or one less ("delete", never below 0)
  // for the live secret of `version` (the first by id when several share
  // it). The count changes in one statement, so concurrent calls, also from
  // other processes, lose no change. Fails with "Unsupport action of tokens
  // for update secrets." for another action, and with "find secret from
  // database by version=%v failed, %s" when the secret cannot be read or
  // does not exist; nothing changes then.
  static Outcome UpdateQuoteCount(std::string_view action, int64_t version);
};

}  // namespace quellith::database
