#include "pkg/database/nodes/nodes.h"

#include "pkg/api/v1/json_codec.h"
#include "util/db/row_string.h"
#include "util/db/table.h"

QL_JSON_INSTANTIATE(quellith::database::DBNodeInfo);
QL_JSON_INSTANTIATE(std::vector<quellith::database::DBNodeInfo>);

namespace quellith::database {
namespace {

const db::Table<DBNodeInfo>& Nodes() {
  static const db::Table<DBNodeInfo> table(db::TableSpec{
      .name = "resource_nodes",
      .collection = "nodes",
      .natural_key = {"ip", "node_type"},
      // `id` only breaks ties, so that equal texts list in a fixed order.
      .order_by = "`available` DESC, `id` ASC",
      .get_keys = {{"ip", db::Equal("ip")},
                   {"node_type", db::Equal("node_type")},
                   {"status", db::Equal("status")},
                   {"labels", db::Fuzzy("labels")},
                   {"updated_at", db::AtOrAfter("updated_at")},
                   {"deleted_at", db::OnlyDeleted()},
                   {"vaild_nodes", db::NotInCommaList("ip")}},
      .delete_keys = {{"ip", db::Equal("ip")}},
  });
  return table;
}

}  // namespace

std::string DBNodeInfo::String() const { return db::RowString(*this, kTypeName); }

Outcome DBNodeInfo::CreateTable() { return Nodes().CreateTable(); }

Outcome DBNodeInfo::ClearTable() { return Nodes().ClearTable(); }

Outcome DBNodeInfo::CreateOrUpdate() { return Nodes().CreateOrUpdate(*this); }

Outcome DBNodeInfo::Delete(bool force, const db::DeleteConditions& conditions) {
  return Nodes().Delete(force, conditions);
}

Result<std::vector<DBNodeInfo>> DBNodeInfo::Get(const db::Conditions& conditions) {
  return Nodes().Get(conditions);
}

}  // namespace quellith::database
