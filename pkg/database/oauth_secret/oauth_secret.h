// Table oauth_secret (collection "secrets"): the token signing secrets. The
// row is declared once for every program in pkg/api/v1/account_rows.h; this
// package adds its table.
#pragma once

#include <cstdint>
#include <string_view>

#include "pkg/api/v1/account_rows.h"
#include "util/db/table.h"
#include "util/result/result.h"

namespace quellith::database {

using DBSecret = v1::DBSecret;

// The secret table, keyed by secret and version: the shared table rules,
// with a secret's own creation, sync and use count. Delete takes "secret"
// and "version" (soft, or for good with force, soft-deleted rows included);
// other keys are ignored, and conditions without a known key are refused by
// the store and nothing changes. Get gives rows by "secret", "version" and
// "deleted_at" (only soft-deleted rows); other keys are ignored. Highest
// version first: the first row is the secret that signs new tokens.
// ClearTable fails with "clear oauth_secret from database failed, %s".
class SecretTable : public db::Table<DBSecret> {
 public:
  using db::Table<DBSecret>::Table;

  // Inserts the secret (no lookup).
  Outcome Create(DBSecret& row) const;
  Outcome Create(DBSecret&& row) const { return Create(row); }
  // Inserts the secret unless a live row has the same secret and version;
  // then nothing changes and the call succeeds.
  Outcome Sync(DBSecret& row) const;
  // Counts one token more ("create") or one less ("delete", never below 0)
  // for the live secret of `version` (the first by id when several share
  // it). The count changes in one statement, so concurrent calls, also from
  // other processes, lose no change. Fails with "Unsupport action of tokens
  // for update secrets." for another action, and with "find secret from
  // database by version=%v failed, %s" when the secret cannot be read or
  // does not exist; nothing changes then.
  Outcome UpdateQuoteCount(std::string_view action, int64_t version) const;
};

const SecretTable& Secrets();

}  // namespace quellith::database
