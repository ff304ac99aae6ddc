// Table resource_tasks (collection "tasks"): one row per placement of a job
// on a node, written by the scheduler's and the agents' syncs. The row is
// declared once for every program in pkg/api/v1/rows.h; this package adds
// its table.
#pragma once

#include <string>

#include "pkg/api/v1/rows.h"
#include "util/db/table.h"

namespace quellith::database {

using DBTask = v1::DBTask;

// The task table, keyed by name. Create inserts the row unless a live row
// has its name ("task already exist, not need to create agian."); a
// soft-deleted task does not block the name. Update writes the set fields
// onto the live row with the record's name ("cannot update task, task not
// found from database." when there is none); CreateOrUpdate does either.
// Delete takes "name" (soft, or for good with force); any other key fails
// with "Unsupport params %s=%s" and deletes nothing. Get gives live rows by
// "name", "state", "ip" or "host_ip" (the host IP), "job_name", "labels"
// (with "condition"), "deleted_at" (only soft-deleted rows) and
// "vaild_nodes" (host IP not in the comma-separated list); other keys are
// ignored. Ordered by job name. ClearTable removes soft-deleted rows too
// ("clear resource_tasks from database failed, %s").
const db::Table<DBTask>& Tasks();
// As Tasks().CreateOrUpdate, for a server whose node is `own_ip`, except
// that a row naming another host (an empty one included; a row without a
// host names none) never replaces the live task of its name that runs on
// `own_ip`: a job's task leaves a host only by being removed there, so such
// a row is an older copy (read from that host before the job was placed
// here) and is left out. The check and the write are one step each, so a
// task placed here meanwhile is kept whatever the order. True when the row
// was written, false when it was left out; the table's error unchanged. An
// empty `own_ip` writes as CreateOrUpdate does.
Result<bool> CreateOrUpdateTaskBeside(DBTask row, const std::string& own_ip);

}  // namespace quellith::database
