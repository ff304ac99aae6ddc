// Table resource_actions (collection "actions"): label and taint changes
// waiting to be applied to nodes and jobs. The row is declared once for
// every program in pkg/api/v1/rows.h; this package adds its table.
#pragma once

#include "pkg/api/v1/rows.h"
#include "util/db/table.h"

namespace quellith::database {

using DBResourceAction = v1::DBResourceAction;

// The action table. A row is inserted unsynced as it is (Insert, no lookup;
// it sets the row's id) and marked synced once its target's agent has
// applied it (UpdateById: the set fields go onto the live row with the
// record's id, so a row can be marked synced but never unsynced, and a
// record without an id is refused and changes nothing); rows are never
// deleted one by one, only cleared with the table ("clear resource_actions
// from database failed, %s").
// Get gives live rows, oldest first, by "kind", "name", "action",
// "field_path", "resource_version" (equality), "synced" ("true"/"false" or a
// truth value), "limit" (at most n rows; negative: no limit; not a decimal
// integer: "params limit convert string to int failed, %s"), "content" and
// "labels" (fuzzy search of the content, with "condition"). Any other key
// fails with "Unsupport params %s=%s".
const db::Table<DBResourceAction>& Actions();

}  // namespace quellith::database
