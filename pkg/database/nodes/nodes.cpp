#include "pkg/database/nodes/nodes.h"

namespace quellith::database {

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

}  // namespace quellith::database
