// Table networking_nodes (collection "networking-nodes"): the members of the
// networking as this API server knows them, one row per node IP and role.
// The JSON of a row is also the wire form of the member listings: every key
// is always written (an absent value as null), the bookkeeping block under
// "ID", "CreatedAt", "UpdatedAt" and "DeletedAt". Members are never
// soft-deleted: Delete and ClearTable remove them for good.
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

struct DBNetworkingNode {
  using Self = DBNetworkingNode;
  static constexpr std::string_view kTypeName = "DBNetworkingNode";

  uint64_t ID = 0;
  std::string IP;
  v1::NodeType NodeType;  // "server" or "end-side"
  std::string HostName;
  std::optional<v1::StatusType> Status;  // "Ready" for a live member
  std::optional<std::string> Ready;
  std::optional<std::string> Reason;
  std::string VerificationCode;
  std::optional<int> RelativeOrder;    // 0 marks the leader's place
  std::optional<int64_t> LastVersion;  // last membership action applied
  db::Model Model;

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

  std::string TableName() const { return "networking_nodes"; }
  // The JSON text; "" (logged) when encoding fails.
  std::string String() const;

  // Creates the table or adds what it lacks (success is logged); fails with
  // "auto create <table> table in database failed, error %s".
  [[nodiscard]] static Outcome CreateTable();
  // Removes every row ("clear networking_nodes tables from database failed,
  // %s").
  static Outcome ClearTable();

  // Inserts the member, or writes its set fields onto the live row with the
  // same ip and node type (the record takes that row's id).
  Outcome CreateOrUpdate();
  // Removes for good every row with this ip and node type; none is no
  // error. Fails with "delete node=%s from database failed, %s".
  Outcome Delete() const;
  // Live rows by "ip", "order" (relative order), "status", "node_type",
  // "ui-status" ("running": status "Ready"; "failed": a status other than
  // "Ready"; other values: no condition) and "hostname" / "host-name" /
  // "host_name" (host name contains the text); other keys are ignored.
  // Lowest relative order first.
  static Result<std::vector<DBNetworkingNode>> Get(const db::Conditions& conditions);
  // The first live "Ready" server at relative order 0; "record not found"
  // when there is none.
  static Result<DBNetworkingNode> GetLeader();
};

}  // namespace quellith::database
