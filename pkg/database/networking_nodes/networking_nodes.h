// Table networking_nodes (collection "networking-nodes"): the members of the
// networking as this API server knows them, one row per node IP and role.
// The row is declared once for every program in pkg/api/v1/rows.h; this
// package adds its table. Members are never soft-deleted: RemoveMember and
// ClearTable remove them for good.
#pragma once

#include <string>

#include "pkg/api/v1/rows.h"
#include "util/db/table.h"
#include "util/result/result.h"

namespace quellith::database {

using DBNetworkingNode = v1::DBNetworkingNode;

// The member table: the shared table rules, with the members' own write,
// removal and leader. Get gives live rows by "ip", "order" (relative
// order), "status", "node_type", "ui-status" ("running": status "Ready";
// "failed": a status other than "Ready"; other values: no condition) and
// "hostname" / "host-name" / "host_name" (host name contains the text);
// other keys are ignored. Lowest relative order first. ClearTable removes
// every row ("clear networking_nodes tables from database failed, %s").
class MemberTable : public db::Table<DBNetworkingNode> {
 public:
  using db::Table<DBNetworkingNode>::Table;

  // Inserts the member, or writes its set fields onto the live row with the
  // same ip and node type (the record takes that row's id). A deletion time
  // the record carries (a sent row) is dropped: members are never marked
  // deleted.
  Outcome CreateOrUpdate(DBNetworkingNode& row) const;
  // As CreateOrUpdate, for a record whose id and times the caller does not keep.
  Outcome CreateOrUpdate(DBNetworkingNode&& row) const { return CreateOrUpdate(row); }
  // Removes for good every row with this ip and node type; none is no
  // error. Fails with "delete node=%s from database failed, %s".
  Outcome RemoveMember(const std::string& ip, const v1::NodeType& node_type) const;
  // The first live "Ready" server at relative order 0; "record not found"
  // when there is none.
  Result<DBNetworkingNode> GetLeader() const;
};

const MemberTable& NetworkingNodes();

}  // namespace quellith::database
