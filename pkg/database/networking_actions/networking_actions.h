// Table networking_actions (collection "networking-actions"): the journal of
// membership actions (join = add 0, leave = delete 1), each identified by
// its action and version. The row is declared once for every program in
// pkg/api/v1/rows.h; this package adds its table. Rows are never
// soft-deleted; they leave only by clearing.
#pragma once

#include <vector>

#include "pkg/api/v1/rows.h"
#include "util/db/conditions.h"
#include "util/db/table.h"
#include "util/result/result.h"

namespace quellith::database {

using DBNetworkingAction = v1::DBNetworkingAction;

// The action journal: the shared table rules (Insert stores an action as it
// is, without looking; ClearTable fails with "clear networking_actions
// tables from database failed, %s"), with the journal's own sync and
// listing.
class ActionJournal : public db::Table<DBNetworkingAction> {
 public:
  using db::Table<DBNetworkingAction>::Table;

  // Inserts the action unless a row has the same action and version; then
  // nothing changes and the call succeeds.
  Outcome Sync(DBNetworkingAction& row) const;
  // The actions, highest version first (equal versions: lowest id first):
  // - none of "version", "created_time" (an empty text counts as absent)
  //   and "limit": the newest row alone; "record not found" when the table
  //   is empty;
  // - "limit" -1: every row ("version" and "created_time" not applied);
  // - otherwise the rows with version >= "version" and created_time >=
  //   "created_time" (a date-time in any accepted form), at most "limit"
  //   of them when it is 0 or more.
  // "version" and "limit" are integers (a decimal text is accepted);
  // another type fails. Other keys are ignored.
  Result<std::vector<DBNetworkingAction>> Get(const db::Conditions& conditions) const;
};

const ActionJournal& NetworkingActions();

}  // namespace quellith::database
