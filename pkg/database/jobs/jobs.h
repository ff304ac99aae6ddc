// Table resource_jobs (collection "jobs"): one row per user job. The row is
// declared once for every program in pkg/api/v1/rows.h; this package adds
// its table and the table's own rules.
#pragma once

#include <cstdint>
#include <optional>

#include "pkg/api/v1/rows.h"
#include "util/db/table.h"
#include "util/result/result.h"

namespace quellith::database {

using DBJobInfo = v1::DBJobInfo;

// The most rows one page of Jobs().Get ("limit") holds.
inline constexpr int64_t kMaxJobPageRows = 1000;

// The job table, keyed by name. Create inserts the row unless a live row has
// its name ("jobs already exist, not need to create again."); a soft-deleted
// job does not block the name. Update writes the set fields onto the live
// row with the record's name ("cannot update jobs, jobs not found from
// database." when there is none); CreateOrUpdate does either.
// Delete takes "name" and/or "before_created_at" (a date-time in any accepted
// form; rows created strictly before it), joined by AND: soft, or for good
// with force. Any other key fails with "Unsupport params %s=%s" and deletes
// nothing.
// Get gives live and soft-deleted rows by "name", "status", "labels" (with
// "condition"), "schedule" (status "Pending" or "ScheduleFailed", ordered by
// status, then oldest first), "updated_at" (at or after), "before_created_at"
// (strictly before), "deleted_at" (only soft-deleted rows), "live" (only rows
// not soft-deleted), and one page of the order: "limit" (1 to
// kMaxJobPageRows rows) after "offset" rows (see db::PageLimit); other keys
// are ignored. Ordered newest created first, then newest updated, then
// status, then newest id (a total order, so pages neither overlap nor leave
// gaps while the table does not change).
// InTransaction runs fn with every statement this thread sends to the jobs'
// store meanwhile in one transaction: all of fn's writes land, or none does
// (a failure of fn or of the commit is returned); fn may run again when the
// store chose the transaction as a deadlock victim. CreateOrUpdateAll does
// what CreateOrUpdate does for each row, in order, in one transaction: all
// rows land or none does. ClearTable removes soft-deleted rows too ("clear
// resource_jobs from database failed, %s").
const db::Table<DBJobInfo>& Jobs();

// Creates the job row as Jobs().Create does and, when the row names its
// creator, only while that creator holds fewer than `max_pending` live
// "Pending" jobs: rows whose creator column equals the row's exactly (the
// bytes as stored, whatever they hold), never judged by labels. The count
// and the insert are one statement, so concurrent creates never take a
// creator past the bound, and the count reads the index over creator,
// status and deleted_at, at most `max_pending` entries, so its cost does
// not grow with the table. Gives true when the row was inserted, false
// when the creator holds `max_pending` such jobs already (nothing
// inserted); fails as Jobs().Create does. A row without a creator is
// created unbounded.
Result<bool> CreateJobWithinCreatorBound(DBJobInfo& row, int64_t max_pending);

// A placement's step, written by the scheduler onto the row it read here:
// the set fields of `row` go onto the live row with its id and name, and
// only while that row is "Pending" with the resource version `read_version`
// (none: the row has none), in one statement; no row is ever created. So a
// job deleted (soft or for good), replaced by a new job of its name,
// re-specified, or claimed by another scheduler since it was read is left as
// it is. Fails with "job=%s write-back refused, ..." (kind kNotFound) then,
// and with the store's error.
Outcome WriteBackJobPlacement(DBJobInfo& row, std::optional<int64_t> read_version);

}  // namespace quellith::database
