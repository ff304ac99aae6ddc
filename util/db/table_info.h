// The shape of one table: its name, collection and columns.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/db/schema.h"

namespace quellith::db {

struct TableInfo {
  std::string name;        // table name, e.g. "resource_nodes"
  std::string collection;  // registry collection, e.g. "nodes"
  std::vector<ColumnInfo> columns;
  int id = -1;  // index of the primary key column, -1 when none
  int created_at = -1;
  int updated_at = -1;
  int deleted_at = -1;  // -1: the table has no soft deletion
  // Indexes over several columns, each its column names in order (a
  // column's own index is marked on its field).
  std::vector<std::vector<std::string>> indexes;

  // Index of the column, -1 when the table has none of that name.
  int Find(std::string_view column) const {
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (columns[i].name == column) return static_cast<int>(i);
    }
    return -1;
  }
  bool soft_delete() const { return deleted_at >= 0; }

  static TableInfo Make(std::string name, std::string collection, std::vector<ColumnInfo> cols) {
    TableInfo info{std::move(name), std::move(collection), std::move(cols)};
    for (std::size_t i = 0; i < info.columns.size(); ++i) {
      if (info.columns[i].primary_key && info.id < 0) info.id = static_cast<int>(i);
    }
    info.created_at = info.Find("created_at");
    info.updated_at = info.Find("updated_at");
    info.deleted_at = info.Find("deleted_at");
    return info;
  }
};

}  // namespace quellith::db
