// Table oauth_token (collection "tokens"): the users' tokens. The row is
// declared once for every program in pkg/api/v1/account_rows.h; this
// package adds its table.
#pragma once

#include <cstdint>

#include "pkg/api/v1/account_rows.h"
#include "util/db/table.h"
#include "util/result/result.h"

namespace quellith::database {

using DBToken = v1::DBToken;

// The token table, keyed by user name: the shared table rules, with a
// token's own update and sync. Create fails with "user's token already
// exist, not need to create again." when a live row has the user name.
// Delete takes "name" and "user_name" (soft, or for good with force,
// soft-deleted rows included); other keys are ignored, and conditions
// without a known key are refused by the store and nothing changes. Get
// gives rows by "name", "version", "user_name", "expired_time" (a date-time
// in any accepted form, compared as an instant) and "deleted_at" (only
// soft-deleted rows); other keys are ignored. Newest first. ClearTable fails
// with "clear oauth_token table from database failed, %s".
class TokenTable : public db::Table<DBToken> {
 public:
  using db::Table<DBToken>::Table;

  // Replaces the live token row of the user name with this record (the
  // record takes its id): every field is written, so a never-expiring token
  // clears a stored expiry. Fails with "cannot update user's token, user's
  // token info not found from database." when there is none.
  Outcome Update(DBToken& row) const;
  // Inserts the token when its user has no live token row. Otherwise the
  // record takes that row's id and replaces it (every field, the expiry
  // included), unless both carry an expiry and the incoming one is not
  // later: then nothing changes and the call succeeds.
  Outcome Sync(DBToken& row) const;
  // Removes for good the token row `id` if it is soft-deleted; a live row is
  // never removed. Gives whether a row was removed (false when no
  // soft-deleted row has that id, for instance because another call removed
  // it first), so that a caller counts each removal once.
  Result<bool> RemoveDeleted(uint64_t id) const;
};

const TokenTable& Tokens();

}  // namespace quellith::database
