#include "pkg/database/networking_nodes/networking_nodes.h"

#include <fmt/format.h>

namespace quellith::database {
namespace {

constexpr const char* kReady = "Ready";

// "running": the member is "Ready"; "failed": it has another status (a row
// without status is neither); any other value adds nothing.
db::KeyRule UiStatus() {
  return [](db::Query& q, std::string_view, const db::CondValue& value,
            const db::Conditions&) -> Outcome {
    const auto* text = std::get_if<std::string>(&value);
    if (text == nullptr) return {};
    if (*text == "running") return q.Compare("status", "=", db::Value::Text(kReady));
    if (*text == "failed") return q.Compare("status", "<>", db::Value::Text(kReady));
    return {};
  };
}

}  // namespace

const MemberTable& NetworkingNodes() {
  static const MemberTable table(db::TableSpec{
      .name = "networking_nodes",
      .collection = "networking-nodes",
      .natural_key = {"ip", "node_type"},
      .order_by = "`relative_order` ASC, `id` ASC",
      .get_keys = {{"ip", db::Equal("ip")},
                   {"order", db::Equal("relative_order")},
                   {"status", db::Equal("status")},
                   {"node_type", db::Equal("node_type")},
                   {"ui-status", UiStatus()},
                   {"hostname", db::Contains("host_name")},
                   {"host-name", db::Contains("host_name")},
                   {"host_name", db::Contains("host_name")}},
      .clear_failed_format = "clear {} tables from database failed, {}",
  });
  return table;
}

Outcome MemberTable::CreateOrUpdate(DBNetworkingNode& row) const {
  // Members are removed for good, never marked deleted, also when a sent
  // row carries a deletion time.
  row.Model.DeletedAt.reset();
  return db::Table<DBNetworkingNode>::CreateOrUpdate(row);
}

Outcome MemberTable::RemoveMember(const std::string& ip, const v1::NodeType& node_type) const {
  db::Query query = NewQuery();
  query.SetScope(db::Query::Scope::kAll);
  Outcome added = query.Equal("ip", ip);
  if (added) added = query.Equal("node_type", node_type);
  if (added) added = DeleteWhere(query, /*force=*/true);
  if (!added) {
    return std::unexpected(
        fmt::format("delete node={} from database failed, {}", ip, added.error()));
  }
  return {};
}

Result<DBNetworkingNode> MemberTable::GetLeader() const {
  db::Query query = NewQuery();
  Outcome added = query.Equal("relative_order", int64_t{0});
  if (added) added = query.Equal("status", std::string(kReady));
  if (added) added = query.Equal("node_type", std::string(v1::kNodeTypeServer));
  if (!added) return ErrorOf(added);
  auto found = First(std::move(query));
  if (!found) return ErrorOf(found);
  if (!*found) return std::unexpected(std::string(db::kRecordNotFound));
  return std::move(**found);
}

}  // namespace quellith::database
