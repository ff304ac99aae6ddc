// Table oauth_user (collection "users"): the user accounts. The row is
// declared once for every program in pkg/api/v1/account_rows.h; this
// package adds its table.
#pragma once

#include "pkg/api/v1/account_rows.h"
#include "util/db/table.h"

namespace quellith::database {

using DBUser = v1::DBUser;

// The user table, keyed by user name. Create fails with "user already
// exist, not need to create again." when a live row has the user name;
// Update writes the set fields onto that row (the record takes its id) and
// fails with "cannot update user, user info not found from database." when
// there is none; CreateOrUpdate (a sync) does either. Delete takes
// "user_name" (soft, or for good with force, soft-deleted rows included);
// other keys are ignored, and conditions without a known key are refused by
// the store and nothing changes. Get gives rows by "user_name" and
// "deleted_at" (only soft-deleted rows); other keys are ignored. Newest
// first. ClearTable fails with "clear oauth_user from database failed, %s".
const db::Table<DBUser>& Users();

}  // namespace quellith::database
