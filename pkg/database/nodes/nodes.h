// Table resource_nodes (collection "nodes"): one row per node, as its agent
// reports it. The JSON of a row is also the body of the node sync route and
// of the raw-rows listing; the bookkeeping block is hidden from it.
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

struct DBNodeInfo {
  using Self = DBNodeInfo;
  static constexpr std::string_view kTypeName = "DBNodeInfo";

  uint64_t ID = 0;
  std::optional<std::string> IP;
  std::optional<std::string> NodeType;
  std::optional<int64_t> ResourceVersion;
  std::optional<std::string> Models;       // JSON array of the ready models' names
  std::optional<std::string> Capacity;     // JSON of a v1::ResourceSets
  std::optional<std::string> Reserved;     // JSON of a v1::ResourceSets
  std::optional<std::string> Available;    // JSON of a v1::ResourceSets
  std::optional<std::string> Utilization;  // JSON of a v1::ResourcesUtil
  std::optional<v1::NodeStateType> Status;
  std::optional<std::string> Reason;
  std::optional<std::string> Labels;  // JSON object, sorted keys
  std::optional<std::string> Taints;  // JSON object
  std::optional<std::string> Message;
  db::Model Model;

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

  std::string TableName() const { return "resource_nodes"; }
  // The JSON text; "" (logged) when encoding fails.
  std::string String() const;

  // Creates the table or adds what it lacks (success is logged); fails with
  // "auto create <table> table in database failed, error %s".
  [[nodiscard]] static Outcome CreateTable();
  // Removes every row for good ("clear resource_nodes from database failed, %s").
  static Outcome ClearTable();
  // Inserts the row, or writes its set fields onto the live row with the same
  // ip and node type (the record takes that row's id).
  Outcome CreateOrUpdate();
  // Deletes by "ip" (soft, or for good with force); any other key fails with
  // "Unsupport params %s=%s" and deletes nothing.
  static Outcome Delete(bool force, const db::DeleteConditions& conditions);
  // Rows by "ip", "node_type", "status", "labels" (with "condition"),
  // "updated_at", "deleted_at", "vaild_nodes"; other keys are ignored.
  // Ordered by `available` (the stored text) descending.
  static Result<std::vector<DBNodeInfo>> Get(const db::Conditions& conditions);
};

}  // namespace quellith::database
