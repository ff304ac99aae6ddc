// Table resource_jobs (collection "jobs"): one row per user job. The JSON of
// a row is also the body of the job sync route and of the raw-rows listing;
// the bookkeeping block is hidden from it. Structured fields hold the JSON
// texts of their values (see pkg/inside for the conversions).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "pkg/api/v1/fields.h"
#include "pkg/api/v1/types.h"
#include "util/db/conditions.h"
#include "util/db/model.h"
#include "util/result/result.h"

namespace quellith::database {

struct DBJobInfo {
  using Self = DBJobInfo;
  static constexpr std::string_view kTypeName = "DBJobInfo";
  // The most rows one page of Get ("limit") holds.
  static constexpr int64_t kMaxPageRows = 1000;

  uint64_t ID = 0;
  std::string Name;
  std::optional<int64_t> ResourceVersion;
  std::optional<std::string> Models;        // the one model the job needs
  std::optional<std::string> Requests;      // JSON of a v1::ResourceSets
  std::optional<std::string> Restrictions;  // JSON array of v1::Restriction
  std::optional<std::string> Tolerations;   // JSON object
  std::optional<v1::JobStateType> Status;
  std::optional<std::string> Reason;
  std::optional<std::string> ScheduleResult;  // JSON array of v1::ScheduleInfo
  std::optional<std::string> Labels;          // JSON object, sorted keys
  std::optional<std::string> Affinity;        // JSON object
  db::Model Model;

  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(ID, "id").Column("id").PrimaryKey(),
                      QL_FIELD(Name, "name").Column("name").Index(),
                      QL_FIELD(ResourceVersion, "resourceVersion").Column("resource_version"),
                      QL_FIELD(Models, "models").Column("models"),
                      QL_FIELD(Requests, "requests").Column("requests"),
                      QL_FIELD(Restrictions, "restrictions").Column("restrictions"),
                      QL_FIELD(Tolerations, "tolerations").Column("tolerations"),
                      QL_FIELD(Status, "status").Column("status"),
                      QL_FIELD(Reason, "reason").Column("reason"),
                      QL_FIELD(ScheduleResult, "scheduleResult").Column("schedule_result"),
                      QL_FIELD(Labels, "labels").Column("labels"),
                      QL_FIELD(Affinity, "affinity").Column("affinity"),
                      QL_FIELD(Model, "").NoJson().NoYaml().InlineColumns()};
  }
  friend bool operator==(const DBJobInfo&, const DBJobInfo&) = default;

  std::string TableName() const { return "resource_jobs"; }
  // The JSON text; "" (logged) when encoding fails.
  std::string String() const;

  // Creates the table or adds what it lacks (success is logged); fails with
  // "auto create <table> table in database failed, error %s".
  [[nodiscard]] static Outcome CreateTable();
  // Removes every row for good, soft-deleted ones included
  // ("clear resource_jobs from database failed, %s").
  static Outcome ClearTable();
  // Inserts the row unless a live row has its name ("jobs already exist, not
  // need to create again."). A soft-deleted job does not block the name.
  Outcome Create();
  // Writes the set fields onto the live row with the record's name ("cannot
  // update jobs, jobs not found from database." when there is none).
  Outcome Update();
  // Inserts the row, or writes its set fields onto the live row with its name.
  Outcome CreateOrUpdate();
  // A placement's step, written by the scheduler onto the row it read
  // here: the set fields go onto the live row with this record's id and
  // name, and only while that row is "Pending" with the resource version
  // `read_version` (none: the row has none), in one statement; no row is
  // ever created. So a job deleted (soft or for good), replaced by a new job
  // of its name, re-specified, or claimed by another scheduler since it was
  // read is left as it is. Fails with "job=%s write-back refused, ..."
  // (kind kNotFound) then, and with the store's error.
  Outcome WriteBackPlacement(std::optional<int64_t> read_version);
  // Does what CreateOrUpdate does for each row, in order, in one
  // transaction (the caller's or its own), a batch of rows at a time: all
  // rows land or none does. The rows themselves are left as they are.
  static Outcome CreateOrUpdateAll(std::span<DBJobInfo> rows);
  // Deletes by "name" and/or "before_created_at" (a date-time in any accepted
  // form; rows created strictly before it), joined by AND: soft, or for good
  // with force. Any other key fails with "Unsupport params %s=%s" and
  // deletes nothing.
  static Outcome Delete(bool force, const db::DeleteConditions& conditions);
  // Live and soft-deleted rows by "name", "status", "labels" (with
  // "condition"), "schedule" (status "Pending" or "ScheduleFailed", ordered by
  // status, then oldest first), "updated_at" (at or after), "before_created_at"
  // (strictly before), "deleted_at" (only soft-deleted rows), "live" (only
  // rows not soft-deleted), and one page of the order: "limit" (1 to
  // kMaxPageRows rows) after "offset" rows (see db::PageLimit); other keys
  // are ignored. Ordered newest created first, then newest updated, then
  // status, then newest id (a total order, so pages neither overlap nor
  // leave gaps while the table does not change).
  static Result<std::vector<DBJobInfo>> Get(const db::Conditions& conditions);
  // Runs fn with every statement this thread sends to the jobs' store
  // meanwhile in one transaction: all of fn's writes land, or none does (a
  // failure of fn or of the commit is returned). fn may run again when the
  // store chose the transaction as a deadlock victim.
  static Outcome InTransaction(const std::function<Outcome()>& fn);
};

}  // namespace quellith::database
