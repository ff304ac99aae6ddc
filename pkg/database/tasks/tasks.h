// Table resource_tasks (collection "tasks"): one row per placement of a job
// on a node, written by the scheduler's and the agents' syncs. The JSON of a
// row is also the body of the task sync route and of the raw-rows listing;
// the bookkeeping block is hidden from it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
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

struct DBTask {
  using Self = DBTask;
  static constexpr std::string_view kTypeName = "DBTask";

  uint64_t ID = 0;
  std::string Name;
  std::optional<int64_t> ResourceVersion;
  std::optional<std::string> Requests;     // JSON of a v1::ResourceSets
  std::optional<std::string> Restriction;  // JSON array of v1::Restriction
  std::optional<std::string> Tolerations;  // JSON object
  std::optional<v1::TaskStatusType> State;
  std::optional<std::string> Reason;
  std::optional<std::string> HostIp;   // the node that runs the task
  std::optional<std::string> JobName;  // the owning job
  std::optional<std::string> Owner;    // JSON of a v1::Owner
  std::optional<std::string> Labels;   // JSON object, sorted keys
  db::Model Model;

  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(ID, "id").Column("id").PrimaryKey(),
                      QL_FIELD(Name, "name").Column("name").Index(),
                      QL_FIELD(ResourceVersion, "resourceVersion").Column("resource_version"),
                      QL_FIELD(Requests, "requests").Column("requests"),
                      QL_FIELD(Restriction, "restriction").Column("restriction"),
                      QL_FIELD(Tolerations, "tolerations").Column("tolerations"),
                      QL_FIELD(State, "state").Column("state"),
                      QL_FIELD(Reason, "reason").Column("reason"),
                      QL_FIELD(HostIp, "hostIp").Column("host_ip"),
                      QL_FIELD(JobName, "jobName").Column("job_name"),
                      QL_FIELD(Owner, "owner").Column("owner"),
                      QL_FIELD(Labels, "labels").Column("labels"),
                      QL_FIELD(Model, "").NoJson().NoYaml().InlineColumns()};
  }
  friend bool operator==(const DBTask&, const DBTask&) = default;

  std::string TableName() const { return "resource_tasks"; }
  // The JSON text; "" (logged) when encoding fails.
  std::string String() const;

  // Creates the table or adds what it lacks (success is logged); fails with
  // "auto create <table> table in database failed, error %s".
  [[nodiscard]] static Outcome CreateTable();
  // Removes every row for good, soft-deleted ones included
  // ("clear resource_tasks from database failed, %s").
  static Outcome ClearTable();
  // Inserts the row unless a live row has its name ("task already exist, not
  // need to create agian."). A soft-deleted task does not block the name.
  Outcome Create();
  // Writes the set fields onto the live row with the record's name ("cannot
  // update task, task not found from database." when there is none).
  Outcome Update();
  // Inserts the row, or writes its set fields onto the live row with its name.
  Outcome CreateOrUpdate();
  // As CreateOrUpdate, for a server whose node is `own_ip`, except that a
  // row naming another host (an empty one included; a row without a host
  // names none) never replaces the live task of its name that runs on
  // `own_ip`: a job's task leaves a host only by being removed
  // there, so such a row is an older copy (read from that host before the
  // job was placed here) and is left out. The check and the write are one
  // step each, so a task placed here meanwhile is kept whatever the order.
  // True when the row was written, false when it was left out; the table's
  // error unchanged. An empty `own_ip` writes as CreateOrUpdate does.
  Result<bool> CreateOrUpdateBeside(const std::string& own_ip);
  // Deletes by "name" (soft, or for good with force); any other key fails
  // with "Unsupport params %s=%s" and deletes nothing.
  static Outcome Delete(bool force, const db::DeleteConditions& conditions);
  // Live rows by "name", "state", "ip" or "host_ip" (the host IP),
  // "job_name", "labels" (with "condition"), "deleted_at" (only soft-deleted
  // rows) and "vaild_nodes" (host IP not in the comma-separated list); other
  // keys are ignored. Ordered by job name.
  static Result<std::vector<DBTask>> Get(const db::Conditions& conditions);
};

}  // namespace quellith::database
