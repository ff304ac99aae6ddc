// Table resource_nodes (collection "nodes"): one row per node, as its agent
// reports it. The row is declared once for every program in
// pkg/api/v1/rows.h; this package adds its table.
#pragma once

#include "pkg/api/v1/rows.h"
#include "util/db/table.h"

namespace quellith::database {

using DBNodeInfo = v1::DBNodeInfo;

// The node table. CreateOrUpdate inserts the row, or writes its set fields
// onto the live row with the same ip and node type (the record takes that
// row's id). Delete takes "ip" (soft, or for good with force); any other key
// fails with "Unsupport params %s=%s" and deletes nothing. Get gives live
// rows by "ip", "node_type", "status", "labels" (with "condition"),
// "updated_at", "deleted_at" (only soft-deleted rows) and "vaild_nodes" (ip
// not in the comma-separated list); other keys are ignored. Ordered by
// `available` (the stored text) descending, then id. ClearTable removes
// every row for good ("clear resource_nodes from database failed, %s").
const db::Table<DBNodeInfo>& Nodes();

}  // namespace quellith::database
