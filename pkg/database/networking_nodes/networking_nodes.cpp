#include "pkg/database/networking_nodes/networking_nodes.h"

#include <fmt/format.h>

#include "pkg/api/v1/json_codec.h"
#include "util/db/row_string.h"
#include "util/db/table.h"

QL_JSON_INSTANTIATE(quellith::database::DBNetworkingNode);
QL_JSON_INSTANTIATE(std::vector<quellith::database::DBNetworkingNode>);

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

const db::Table<DBNetworkingNode>& Members() {
  static const db::Table<DBNetworkingNode> table(db::TableSpec{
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

}  // namespace

std::string DBNetworkingNode::String() const { return db::RowString(*this, kTypeName); }

Outcome DBNetworkingNode::CreateTable() { return Members().CreateTable(); }

Outcome DBNetworkingNode::ClearTable() { return Members().ClearTable(); }

Outcome DBNetworkingNode::CreateOrUpdate() {
  // Members are removed for good, never marked deleted, also when a sent
  // row carries a deletion time.
  Model.DeletedAt.reset();
  return Members().CreateOrUpdate(*this);
}

Outcome DBNetworkingNode::Delete() const {
  const auto& table = Members();
  db::Query query = table.NewQuery();
  query.SetScope(db::Query::Scope::kAll);
  Outcome added = query.Equal("ip", IP);
  if (added) added = query.Equal("node_type", NodeType);
  if (added) added = table.DeleteWhere(query, /*force=*/true);
  if (!added) {
    return std::unexpected(
        fmt::format("delete node={} from database failed, {}", IP, added.error()));
  }
  return {};
}

Result<std::vector<DBNetworkingNode>> DBNetworkingNode::Get(const db::Conditions& conditions) {
  return Members().Get(conditions);
}

Result<DBNetworkingNode> DBNetworkingNode::GetLeader() {
  const auto& table = Members();
  db::Query query = table.NewQuery();
  Outcome added = query.Equal("relative_order", int64_t{0});
  if (added) added = query.Equal("status", std::string(kReady));
  if (added) added = query.Equal("node_type", std::string(v1::kNodeTypeServer));
  if (!added) return ErrorOf(added);
  auto found = table.First(std::move(query));
  if (!found) return ErrorOf(found);
  if (!*found) return std::unexpected(std::string(db::kRecordNotFound));
  return std::move(**found);
}

}  // namespace quellith::database
