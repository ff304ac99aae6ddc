// Table rows as the API routes send and receive them. A row declared here
// with its columns is the one declaration of that row for every program:
// the store (pkg/database) adds only its table functions, and the programs
// that never open the database (agent, scheduler, client) read and write the
// same fields, so a column added here travels through every sync. Fields are
// std::optional where the row may leave a key out, so that a sync writes
// only what it sets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "pkg/api/v1/fields.h"
#include "pkg/api/v1/model.h"
#include "pkg/api/v1/row_travel.h"
#include "pkg/api/v1/types.h"

namespace quellith::v1 {

// A node's row (collection "nodes", table resource_nodes), as its agent
// reports it: resource sets and maps as JSON texts. Its JSON is the body of
// the node sync route and of the raw-rows listing; the bookkeeping block is
// hidden from it.
struct DBNodeInfo {
  using Self = DBNodeInfo;
  static constexpr std::string_view kTypeName = "DBNodeInfo";
  uint64_t ID = 0;
  std::optional<std::string> IP;
  std::optional<std::string> NodeType;
  std::optional<int64_t> ResourceVersion;
  std::optional<std::string> Models;       // JSON array of the ready models' names
  std::optional<std::string> Capacity;     // JSON of a ResourceSets
  std::optional<std::string> Reserved;     // JSON of a ResourceSets
  std::optional<std::string> Available;    // JSON of a ResourceSets
  std::optional<std::string> Utilization;  // JSON of a ResourcesUtil
  std::optional<NodeStateType> Status;
  std::optional<std::string> Reason;
  std::optional<std::string> Labels;  // JSON object, sorted keys
  std::optional<std::string> Taints;  // JSON object
  std::optional<std::string> Message;
  v1::Model Model;
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(ID, "id").Column("id").PrimaryKey(),
                      QL_FIELD(IP, "ip").Column("ip").Index(),
                      QL_FIELD(NodeType, "nodeType").Column("node_type"),
                      QL_FIELD(ResourceVersion, "resourceVersion").Column("resource_version"),
                      QL_FIELD(Models, "models").Column("models"),
                      QL_FIELD(Capacity, "capacity").Column("capacity"),
                      QL_FIELD(Reserved, "reserved").Column("reserved"),
                      QL_FIELD(Available, "available").Column("available"),
                      QL_FIELD(Utilization, "utilization").Column("utilization"),
                      QL_FIELD(Status, "status").Column("status"),
                      QL_FIELD(Reason, "reason").Column("reason"),
                      QL_FIELD(Labels, "labels").Column("labels"),
                      QL_FIELD(Taints, "taints").Column("taints"),
                      QL_FIELD(Message, "message").Column("message"),
                      QL_FIELD(Model, "").NoJson().NoYaml().InlineColumns()};
  }
  friend bool operator==(const DBNodeInfo&, const DBNodeInfo&) = default;
};
static_assert(EveryColumnTravels<DBNodeInfo>());

// A member row of the networking (collection "networking-nodes", table
// networking_nodes): one per node IP and role, as the API server knows
// them. Its JSON is the wire form of the member listings, which the agent,
// the scheduler and the networking daemon read: every key is always written
// (an absent value as null), the bookkeeping block under "ID", "CreatedAt",
// "UpdatedAt" and "DeletedAt".
struct DBNetworkingNode {
  using Self = DBNetworkingNode;
  static constexpr std::string_view kTypeName = "DBNetworkingNode";
  uint64_t ID = 0;
  std::string IP;
  v1::NodeType NodeType;  // "server" or "end-side"
  std::string HostName;
  std::optional<StatusType> Status;  // "Ready" for a live member
  std::optional<std::string> Ready;
  std::optional<std::string> Reason;
  std::string VerificationCode;        // left out (empty) of the listings
  std::optional<int> RelativeOrder;    // 0 marks the leader's place; may be absent
  std::optional<int64_t> LastVersion;  // last membership action applied
  v1::Model Model;
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(ID, "id").Always().Column("id").PrimaryKey(),
                      QL_FIELD(IP, "ip").Always().Column("ip").Index(),
                      QL_FIELD(NodeType, "node_type").Always().Column("node_type"),
                      QL_FIELD(HostName, "host_name").Always().Column("host_name"),
                      QL_FIELD(Status, "status").Always().Column("status"),
                      QL_FIELD(Ready, "ready").Always().Column("ready"),
                      QL_FIELD(Reason, "reason").Always().Column("reason"),
                      QL_FIELD(VerificationCode, "verification_code")
                          .Always()
                          .Column("verification_code")
                          .Secret(),
                      QL_FIELD(RelativeOrder, "relative_order").Always().Column("relative_order"),
                      QL_FIELD(LastVersion, "last_version").Always().Column("last_version"),
                      QL_FIELD(Model, "").InlineJson().NoYaml().InlineColumns()};
  }
  friend bool operator==(const DBNetworkingNode&, const DBNetworkingNode&) = default;
};
static_assert(EveryColumnTravels<DBNetworkingNode>());

// A membership action of the networking (collection "networking-actions",
// table networking_actions): the journal of joins (add 0) and leaves
// (delete 1), each identified by its action and version. Its JSON is the
// wire form in which the API servers list and take actions and the
// networking daemon passes them on: every key but "created_by" is always
// written (an absent value as null). The row has no bookkeeping block: it
// carries no store times and is never soft-deleted.
struct DBNetworkingAction {
  using Self = DBNetworkingAction;
  static constexpr std::string_view kTypeName = "DBNetworkingAction";
  uint64_t ID = 0;
  std::optional<ActionType> Action;  // 0 add (join), 1 delete (leave)
  std::optional<int64_t> Version;    // creation time in Unix milliseconds
  std::optional<std::string> Nodes;  // JSON text of the v1::Node list
  std::optional<Time> CreatedTime;
  std::optional<std::string> CreatedBy;
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(ID, "id").Always().Column("id").PrimaryKey(),
                      QL_FIELD(Action, "action").Always().Column("action"),
                      QL_FIELD(Version, "version").Always().Column("version").Index(),
                      QL_FIELD(Nodes, "nodes").Always().Column("nodes"),
                      QL_FIELD(CreatedTime, "created_time").Always().Column("created_time"),
                      QL_FIELD(CreatedBy, "created_by").Column("created_by")};
  }
  friend bool operator==(const DBNetworkingAction&, const DBNetworkingAction&) = default;
};
static_assert(EveryColumnTravels<DBNetworkingAction>());

// A device's row (collection "devices", table resource_devices), as its
// node's agent reports it. Its JSON is the body of the device sync route and
// of the raw-rows listing; the bookkeeping block is hidden from it.
struct DBDeviceInfo {
  using Self = DBDeviceInfo;
  static constexpr std::string_view kTypeName = "DBDeviceInfo";
  uint64_t ID = 0;
  std::optional<int64_t> ResourceVersion;
  std::optional<std::string> Uuid;
  std::optional<DeviceType> Type;
  std::optional<std::string> Product;
  std::optional<std::string> Factory;
  std::optional<std::string> IP;  // the node that holds the device
  std::optional<std::string> DriverVersion;
  std::optional<std::string> Runtime;
  std::optional<std::string> RuntimeVersion;
  std::optional<std::string> Capacity;  // device memory, binary notation
  std::optional<std::string> Usage;
  std::optional<std::string> Available;
  std::optional<std::string> CoreUtil;  // percent, decimal text
  std::optional<std::string> MemUtil;
  std::optional<StateType> Status;
  std::optional<std::string> Reason;
  std::optional<std::string> Labels;  // JSON object
  v1::Model Model;
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(ID, "id").Column("id").PrimaryKey(),
                      QL_FIELD(ResourceVersion, "resourceVersion").Column("resource_version"),
                      QL_FIELD(Uuid, "uuid").Column("uuid").Index(),
                      QL_FIELD(Type, "type").Column("type"),
                      QL_FIELD(Product, "product").Column("product"),
                      QL_FIELD(Factory, "factory").Column("factory"),
                      QL_FIELD(IP, "ip").Column("ip"),
                      QL_FIELD(DriverVersion, "driverVersion").Column("driver_version"),
                      QL_FIELD(Runtime, "runtime").Column("runtime"),
                      QL_FIELD(RuntimeVersion, "runtimeVersion").Column("runtime_version"),
                      QL_FIELD(Capacity, "capacity").Column("capacity"),
                      QL_FIELD(Usage, "usage").Column("usage"),
                      QL_FIELD(Available, "available").Column("available"),
                      QL_FIELD(CoreUtil, "coreUtil").Column("core_utilization"),
                      QL_FIELD(MemUtil, "memUtil").Column("mem_utilization"),
                      QL_FIELD(Status, "status").Column("status"),
                      QL_FIELD(Reason, "reason").Column("reason"),
                      QL_FIELD(Labels, "labels").Column("labels"),
                      QL_FIELD(Model, "").NoJson().NoYaml().InlineColumns()};
  }
  friend bool operator==(const DBDeviceInfo&, const DBDeviceInfo&) = default;
};
static_assert(EveryColumnTravels<DBDeviceInfo>());

// A task's row (collection "tasks", table resource_tasks): one placement of
// a job on a node. The scheduler writes it when it places a job, the agent
// reads it to count what running tasks hold of their node. Its JSON is the
// body of the task sync route and of the raw-rows listing; the bookkeeping
// block is hidden from it.
struct DBTask {
  using Self = DBTask;
  static constexpr std::string_view kTypeName = "DBTask";
  uint64_t ID = 0;
  std::string Name;
  std::optional<int64_t> ResourceVersion;
  std::optional<std::string> Requests;     // JSON of a ResourceSets
  std::optional<std::string> Restriction;  // JSON array of Restriction
  std::optional<std::string> Tolerations;  // JSON object
  std::optional<TaskStatusType> State;
  std::optional<std::string> Reason;
  std::optional<std::string> HostIp;   // the node that runs the task
  std::optional<std::string> JobName;  // the owning job
  std::optional<std::string> Owner;    // JSON of an Owner
  std::optional<std::string> Labels;   // JSON object, sorted keys
  // Not a column, and never filled by the store (its deletion time is the
  // hidden Model's): a reader of rows skips a row that carries one.
  std::optional<std::string> DeletedAt;
  v1::Model Model;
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
                      QL_FIELD(DeletedAt, "DeletedAt"),
                      QL_FIELD(Model, "").NoJson().NoYaml().InlineColumns()};
  }
  friend bool operator==(const DBTask&, const DBTask&) = default;
};
static_assert(EveryColumnTravels<DBTask>());

// A pending change of an object's labels or taints (collection "actions",
// table resource_actions). A row is stored unsynced and marked synced once
// its target's agent has applied it: the agent reads its node's rows from
// the listing and hands them back through the action sync route, both with
// this row's JSON; the bookkeeping block is hidden from it.
struct DBResourceAction {
  using Self = DBResourceAction;
  static constexpr std::string_view kTypeName = "DBResourceAction";
  uint64_t ID = 0;
  std::optional<int64_t> ResourceVersion;
  std::optional<std::string> Action;     // "add", "set", "merge", "delete" or "update"
  std::optional<KindType> Kind;          // kind of the target object ("Node", "Job", ...)
  std::optional<std::string> Name;       // name of the target object
  std::optional<std::string> FieldPath;  // dotted path of the changed field
  std::optional<std::string> Content;    // a text unchanged, or the JSON of another value
  bool Synced = false;                   // stored as 1 / 0
  v1::Model Model;
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(ID, "id").Column("id").PrimaryKey(),
                      QL_FIELD(ResourceVersion, "resourceVersion").Column("resource_version"),
                      QL_FIELD(Action, "action").Column("action"),
                      QL_FIELD(Kind, "kind").Column("kind"),
                      QL_FIELD(Name, "name").Column("name").Index(),
                      QL_FIELD(FieldPath, "fieldPath").Column("field_path"),
                      QL_FIELD(Content, "content").Column("content"),
                      QL_FIELD(Synced, "synced").Column("synced"),
                      QL_FIELD(Model, "").NoJson().NoYaml().InlineColumns()};
  }
  friend bool operator==(const DBResourceAction&, const DBResourceAction&) = default;
};
static_assert(EveryColumnTravels<DBResourceAction>());

// A job's row (collection "jobs", table resource_jobs): one row per user
// job. Its JSON is the body of the job sync route, of the sync listing and of
// the raw-rows listing (the leader pushes it to every member); the
// bookkeeping block is hidden from it. Structured fields hold the JSON texts
// of their values (see pkg/inside for the conversions).
struct DBJobInfo {
  using Self = DBJobInfo;
  static constexpr std::string_view kTypeName = "DBJobInfo";
  uint64_t ID = 0;
  std::string Name;
  std::optional<int64_t> ResourceVersion;
  std::optional<std::string> Models;        // the one model the job needs
  std::optional<std::string> Requests;      // JSON of a ResourceSets
  std::optional<std::string> Restrictions;  // JSON array of Restriction
  std::optional<std::string> Tolerations;   // JSON object
  std::optional<JobStateType> Status;
  std::optional<std::string> Reason;
  std::optional<std::string> ScheduleResult;  // JSON array of ScheduleInfo
  std::optional<std::string> Labels;          // JSON object, sorted keys
  std::optional<std::string> Affinity;        // JSON object
  // The account that created the job, as the server (the networking's
  // leader) that stored it admitted the caller; never a value the caller
  // wrote. The per-user bound on pending jobs counts by it.
  std::optional<std::string> Creator;
  v1::Model Model;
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
                      QL_FIELD(Creator, "creator").Column("creator"),
                      QL_FIELD(Model, "").NoJson().NoYaml().InlineColumns()};
  }
  friend bool operator==(const DBJobInfo&, const DBJobInfo&) = default;
};
static_assert(EveryColumnTravels<DBJobInfo>());

}  // namespace quellith::v1
