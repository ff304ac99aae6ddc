#include "util/db/table_core.h"

#include <fmt/format.h>

#include <set>

namespace quellith::db {
namespace {

std::string Quote(const std::string& name) { return "`" + name + "`"; }

std::string IndexName(const TableInfo& table, const ColumnInfo& column) {
  return fmt::format("idx_{}_{}", table.name, column.name);
}

std::string IndexName(const TableInfo& table, const std::vector<std::string>& columns) {
  return fmt::format("idx_{}_{}", table.name, fmt::join(columns, "_"));
}

Result<std::set<std::string>> Names(Store& store, std::string_view sql, const std::string& table) {
  std::set<std::string> names;
  const Value arg = Value::Text(table);
  const ValueKind kind = ValueKind::kText;
  auto read = store.Query(sql, std::span(&arg, 1), std::span(&kind, 1),
                          [&](std::span<Value> row) -> Outcome {
                            if (!row[0].is_null()) names.insert(std::move(row[0].s));
                            return {};
                          });
  if (!read) return ErrorOf(read);
  return names;
}

Result<std::set<std::string>> ExistingColumns(Store& store, const TableInfo& table) {
  if (store.dialect() == Dialect::kSqlite) {
    return Names(store, "SELECT name FROM pragma_table_info(?)", table.name);
  }
  return Names(store,
               "SELECT column_name FROM information_schema.columns "
               "WHERE table_schema = DATABASE() AND table_name = ?",
               table.name);
}

Result<std::set<std::string>> ExistingIndexes(Store& store, const TableInfo& table) {
  if (store.dialect() == Dialect::kSqlite) {
    return Names(store, "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = ?",
                 table.name);
  }
  return Names(store,
               "SELECT DISTINCT index_name FROM information_schema.statistics "
               "WHERE table_schema = DATABASE() AND table_name = ?",
               table.name);
}

// The collation of MySQL text columns: one that compares the stored bytes
// (code points of valid UTF-8) and does not ignore trailing blanks, so that
// keys, equality and orders agree with SQLite. MariaDB calls it
// utf8mb4_nopad_bin, MySQL 8 utf8mb4_0900_bin; older servers only have
// utf8mb4_bin, which pads.
Result<std::string> BinaryCollation(Store& store) {
  static constexpr std::string_view kPreferred[] = {"utf8mb4_nopad_bin", "utf8mb4_0900_bin"};
  std::set<std::string> known;
  for (std::string_view name : kPreferred) {
    auto found = Names(store,
                       "SELECT collation_name FROM information_schema.collations "
                       "WHERE collation_name = ?",
                       std::string(name));
    if (!found) return ErrorOf(found);
    if (!found->empty()) return std::string(name);
  }
  return std::string("utf8mb4_bin");
}

// True when the table's default collation or a text column's collation is
// not `collation`.
Result<bool> CollationDiffers(Store& store, const TableInfo& table, const std::string& collation) {
  const Value args[] = {Value::Text(table.name), Value::Text(collation), Value::Text(table.name),
                        Value::Text(collation)};
  const ValueKind kind = ValueKind::kInt;
  int64_t count = 0;
  auto read = store.Query(
      "SELECT (SELECT count(*) FROM information_schema.tables WHERE table_schema = DATABASE() "
      "AND table_name = ? AND table_collation <> ?) + (SELECT count(*) FROM "
      "information_schema.columns WHERE table_schema = DATABASE() AND table_name = ? AND "
      "collation_name IS NOT NULL AND collation_name <> ?)",
      args, std::span(&kind, 1), [&](std::span<Value> row) -> Outcome {
        count = row[0].i;
        return {};
      });
  if (!read) return ErrorOf(read);
  return count > 0;
}

// Brings every text column of an existing MySQL table, and the default of
// columns added later, to `collation`. The conversion rewrites the table but
// drops nothing: a binary collation tells apart every pair of texts that the
// old one told apart.
Outcome EnsureCollation(Store& store, const TableInfo& table, const std::string& collation) {
  auto differs = CollationDiffers(store, table, collation);
  if (!differs) return ErrorOf(differs);
  if (!*differs) return {};
  auto converted = store.Exec(fmt::format(
      "ALTER TABLE {} CONVERT TO CHARACTER SET utf8mb4 COLLATE {}", Quote(table.name), collation));
  if (!converted) return ErrorOf(converted);
  return {};
}

// Runs one schema change that another server may have made meanwhile: when
// it fails and `present` then finds it made, that counts as success.
template <class Present>
Outcome MakeUnlessPresent(Store& store, const std::string& sql, Present present) {
  auto made = store.Exec(sql);
  if (made) return {};
  auto found = present();
  if (found && *found) return {};
  return ErrorOf(made);
}

std::string CreateTableSql(Dialect dialect, const TableInfo& table, const std::string& collation) {
  std::vector<std::string> defs;
  for (const ColumnInfo& c : table.columns) {
    std::string def = Quote(c.name) + " " + ColumnSqlType(dialect, c);
    if (c.primary_key && dialect == Dialect::kSqlite) def += " PRIMARY KEY AUTOINCREMENT";
    if (c.primary_key && dialect == Dialect::kMysql) def += " AUTO_INCREMENT";
    defs.push_back(std::move(def));
  }
  if (dialect == Dialect::kMysql && table.id >= 0) {
    defs.push_back(fmt::format("PRIMARY KEY ({})", Quote(table.columns[table.id].name)));
  }
  std::string sql =
      fmt::format("CREATE TABLE IF NOT EXISTS {} ({})", Quote(table.name), fmt::join(defs, ", "));
  if (dialect == Dialect::kMysql) {
    sql += " ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=" + collation;
  }
  return sql;
}

std::string SelectList(const TableInfo& table) {
  std::string out;
  for (const ColumnInfo& c : table.columns) {
    if (!out.empty()) out += ", ";
    out += Quote(c.name);
  }
  return out;
}

std::string MissingConditions(std::string_view what, const TableInfo& table) {
  return fmt::format("{} {} failed, WHERE conditions required", what, table.name);
}

}  // namespace

std::string ColumnSqlType(Dialect dialect, const ColumnInfo& column) {
  const bool mysql = dialect == Dialect::kMysql;
  switch (column.type) {
    case ColumnType::kId:
      return mysql ? "bigint unsigned" : "integer";
    default:
      break;
  }
  if (!column.sql_type.empty()) return column.sql_type;
  switch (column.type) {
    case ColumnType::kInt:
      return mysql ? "bigint" : "integer";
    case ColumnType::kBool:
      return mysql ? "boolean" : "numeric";
    case ColumnType::kReal:
      return mysql ? "double" : "real";
    case ColumnType::kTime:
      // SortableUtc() text: fixed width, nanoseconds kept.
      return mysql ? "varchar(32)" : "text";
    case ColumnType::kText:
    case ColumnType::kId:
      break;
  }
  return mysql ? "longtext" : "text";
}

Result<bool> TableExists(Store& store, const TableInfo& table) {
  const std::string_view sql =
      store.dialect() == Dialect::kSqlite
          ? "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?"
          : "SELECT count(*) FROM information_schema.tables "
            "WHERE table_schema = DATABASE() AND table_name = ?";
  const Value arg = Value::Text(table.name);
  const ValueKind kind = ValueKind::kInt;
  int64_t count = 0;
  auto read = store.Query(sql, std::span(&arg, 1), std::span(&kind, 1),
                          [&](std::span<Value> row) -> Outcome {
                            count = row[0].i;
                            return {};
                          });
  if (!read) return ErrorOf(read);
  return count > 0;
}

namespace {

// Creates the index `name` over `columns` in order; an index of that name
// that exists already counts as created.
Outcome MakeIndex(Store& store, const TableInfo& table, const std::string& name,
                  const std::vector<const ColumnInfo*>& columns, bool unique) {
  const Dialect dialect = store.dialect();
  std::vector<std::string> targets;
  for (const ColumnInfo* column : columns) {
    std::string target = Quote(column->name);
    // MySQL indexes a long text column by a prefix only.
    if (dialect == Dialect::kMysql && column->sql_type.empty() &&
        column->type == ColumnType::kText) {
      target += "(191)";
    }
    targets.push_back(std::move(target));
  }
  // SQLite checks for the index in the statement itself; MySQL has no such
  // clause (MariaDB's is its own), so a failure is checked against the
  // indexes that exist afterwards.
  const std::string sql = fmt::format("CREATE {}INDEX {}{} ON {} ({})", unique ? "UNIQUE " : "",
                                      dialect == Dialect::kSqlite ? "IF NOT EXISTS " : "",
                                      Quote(name), Quote(table.name), fmt::join(targets, ", "));
  return MakeUnlessPresent(store, sql, [&]() -> Result<bool> {
    auto indexes = ExistingIndexes(store, table);
    if (!indexes) return ErrorOf(indexes);
    return indexes->contains(name);
  });
}

}  // namespace

Outcome EnsureIndex(Store& store, const TableInfo& table, const ColumnInfo& column) {
  return MakeIndex(store, table, IndexName(table, column), {&column}, column.unique);
}

Outcome EnsureTable(Store& store, const TableInfo& table) {
  const Dialect dialect = store.dialect();
  std::string collation;
  if (dialect == Dialect::kMysql) {
    auto chosen = BinaryCollation(store);
    if (!chosen) return ErrorOf(chosen);
    collation = std::move(*chosen);
  }
  auto exists = TableExists(store, table);
  if (!exists) return ErrorOf(exists);
  if (!*exists) {
    if (auto made = store.Exec(CreateTableSql(dialect, table, collation)); !made) {
      return ErrorOf(made);
    }
  } else {
    if (dialect == Dialect::kMysql) {
      if (auto same = EnsureCollation(store, table, collation); !same) return same;
    }
    auto have = ExistingColumns(store, table);
    if (!have) return ErrorOf(have);
    for (const ColumnInfo& c : table.columns) {
      if (have->contains(c.name) || c.primary_key) continue;
      const std::string sql = fmt::format("ALTER TABLE {} ADD COLUMN {} {}", Quote(table.name),
                                          Quote(c.name), ColumnSqlType(dialect, c));
      auto added = MakeUnlessPresent(store, sql, [&]() -> Result<bool> {
        auto now = ExistingColumns(store, table);
        if (!now) return ErrorOf(now);
        return now->contains(c.name);
      });
      if (!added) return added;
    }
  }
  auto indexes = ExistingIndexes(store, table);
  if (!indexes) return ErrorOf(indexes);
  for (const ColumnInfo& c : table.columns) {
    if (!(c.index || c.unique) || c.primary_key) continue;
    if (indexes->contains(IndexName(table, c))) continue;
    if (auto made = EnsureIndex(store, table, c); !made) return made;
  }
  for (const std::vector<std::string>& names : table.indexes) {
    const std::string name = IndexName(table, names);
    if (indexes->contains(name)) continue;
    std::vector<const ColumnInfo*> columns;
    for (const std::string& column : names) {
      const int at = table.Find(column);
      if (at < 0) {
        return std::unexpected(
            fmt::format("index {} names no column {} of the table", name, column));
      }
      columns.push_back(&table.columns[at]);
    }
    if (auto made = MakeIndex(store, table, name, columns, false); !made) return made;
  }
  return {};
}

Result<int64_t> DeleteAllRows(Store& store, const TableInfo& table) {
  return store.Exec("DELETE FROM " + Quote(table.name));
}

Result<std::size_t> SelectRows(Store& store, const TableInfo& table, const Query& query,
                               std::span<const ValueKind> kinds, const Store::RowFn& on_row) {
  const std::string sql = fmt::format("SELECT {} FROM {}{}{}", SelectList(table), Quote(table.name),
                                      query.WhereSql(), query.TailSql());
  return store.Query(sql, query.args(), kinds, on_row);
}

Result<int64_t> FirstId(Store& store, const TableInfo& table, Query query) {
  if (table.id < 0) return std::unexpected(fmt::format("table {} has no id", table.name));
  const std::string id = Quote(table.columns[table.id].name);
  if (query.order().empty()) query.OrderBy(id + " ASC");
  query.Limit(1);
  const std::string sql = fmt::format("SELECT {} FROM {}{}{}", id, Quote(table.name),
                                      query.WhereSql(), query.TailSql());
  const ValueKind kind = ValueKind::kInt;
  int64_t found = 0;
  auto read =
      store.Query(sql, query.args(), std::span(&kind, 1), [&](std::span<Value> row) -> Outcome {
        found = row[0].i;
        return {};
      });
  if (!read) return ErrorOf(read);
  return found;
}

namespace {

// The inserted columns and their values: the id is left to the store when
// its value is NULL or 0.
struct InsertColumns {
  std::vector<std::string> names;
  std::string placeholders;
  std::vector<Value> args;
};

InsertColumns ColumnsToInsert(const TableInfo& table, std::span<const Value> values) {
  InsertColumns out;
  out.args.reserve(values.size());
  for (std::size_t i = 0; i < table.columns.size(); ++i) {
    const Value& v = values[i];
    if (static_cast<int>(i) == table.id &&
        (v.is_null() || (v.kind == ValueKind::kInt && v.i == 0))) {
      continue;
    }
    out.names.push_back(Quote(table.columns[i].name));
    out.placeholders += out.placeholders.empty() ? "?" : ", ?";
    out.args.push_back(v);
  }
  return out;
}

}  // namespace

Result<int64_t> InsertRow(Store& store, const TableInfo& table, std::span<const Value> values) {
  const InsertColumns columns = ColumnsToInsert(table, values);
  const std::string sql = fmt::format("INSERT INTO {} ({}) VALUES ({})", Quote(table.name),
                                      fmt::join(columns.names, ", "), columns.placeholders);
  return store.Insert(sql, columns.args, table.name);
}

namespace {

// "(SELECT COUNT(*) ...)": how many rows the query selects, counted up to
// `at_most` only, so that the count reads at most that many index entries
// however many rows match. The limit is a count of ours, never a caller's
// value.
std::string CountUpToSql(const TableInfo& table, const Query& query, int64_t at_most) {
  return fmt::format("(SELECT COUNT(*) FROM (SELECT 1 AS counted FROM {}{} LIMIT {}) AS held)",
                     Quote(table.name), query.WhereSql(), at_most);
}

}  // namespace

Result<int64_t> CountRowsUpTo(Store& store, const TableInfo& table, const Query& query,
                              int64_t at_most) {
  if (at_most <= 0) return 0;
  const ValueKind kind = ValueKind::kInt;
  int64_t count = 0;
  auto read = store.Query("SELECT " + CountUpToSql(table, query, at_most), query.args(),
                          std::span(&kind, 1), [&](std::span<Value> row) -> Outcome {
                            count = row[0].i;
                            return {};
                          });
  if (!read) return ErrorOf(read);
  return count;
}

Result<int64_t> InsertRowUnless(Store& store, const TableInfo& table, std::span<const Value> values,
                                const Query& exists, const RowCap* cap) {
  InsertColumns columns = ColumnsToInsert(table, values);
  // MySQL needs a table to select from; SQLite has no DUAL but needs none.
  const char* from = store.dialect() == Dialect::kMysql ? " FROM DUAL" : "";
  std::string sql =
      fmt::format("INSERT INTO {0} ({1}) SELECT {2}{3} WHERE NOT EXISTS (SELECT 1 FROM {0}{4})",
                  Quote(table.name), fmt::join(columns.names, ", "), columns.placeholders, from,
                  exists.WhereSql());
  for (const Value& v : exists.args()) columns.args.push_back(v);
  if (cap != nullptr) {
    if (cap->limit <= 0) return 0;
    sql += fmt::format(" AND {} < {}", CountUpToSql(table, cap->counted, cap->limit), cap->limit);
    for (const Value& v : cap->counted.args()) columns.args.push_back(v);
  }
  return store.Insert(sql, columns.args, table.name);
}

Result<int64_t> InsertRows(Store& store, const TableInfo& table,
                           std::span<const std::vector<Value>> rows) {
  if (rows.empty()) return 0;
  if (store.dialect() == Dialect::kSqlite) {
    // No round trip to save, and SQLite compiles a statement of many values
    // in time growing faster than their number: one kept statement per row.
    for (const auto& row : rows) {
      if (auto inserted = InsertRow(store, table, row); !inserted) return ErrorOf(inserted);
    }
    return static_cast<int64_t>(rows.size());
  }
  InsertColumns first = ColumnsToInsert(table, rows.front());
  std::string sql =
      fmt::format("INSERT INTO {} ({}) VALUES ", Quote(table.name), fmt::join(first.names, ", "));
  std::vector<Value> args = std::move(first.args);
  args.reserve(args.size() * rows.size());
  const std::string one = "(" + first.placeholders + ")";
  sql.reserve(sql.size() + (one.size() + 2) * rows.size());
  sql += one;
  for (std::size_t r = 1; r < rows.size(); ++r) {
    InsertColumns columns = ColumnsToInsert(table, rows[r]);
    if (columns.names != first.names) {
      return std::unexpected(
          fmt::format("insert into {} failed, the rows insert different columns", table.name));
    }
    sql += ", ";
    sql += one;
    for (Value& v : columns.args) args.push_back(std::move(v));
  }
  return store.Exec(sql, args);
}

Result<std::size_t> SelectIdsForUpdate(Store& store, const TableInfo& table, const Query& query,
                                       std::span<const int> columns, const Store::RowFn& on_row) {
  if (table.id < 0) return std::unexpected(fmt::format("table {} has no id", table.name));
  const std::string id = Quote(table.columns[table.id].name);
  std::string list = id;
  std::vector<ValueKind> kinds{ValueKind::kInt};
  for (int at : columns) {
    list += ", " + Quote(table.columns[at].name);
    kinds.push_back(table.columns[at].kind());
  }
  const char* lock = store.dialect() == Dialect::kMysql ? " FOR UPDATE" : "";
  const std::string sql = fmt::format("SELECT {} FROM {}{} ORDER BY {} ASC{}", list,
                                      Quote(table.name), query.WhereSql(), id, lock);
  return store.Query(sql, query.args(), kinds, on_row);
}

Result<int64_t> UpdateRowsById(Store& store, const TableInfo& table,
                               std::span<const RowWrite> writes, const std::string& now) {
  if (writes.empty()) return 0;
  if (table.id < 0) return std::unexpected(fmt::format("table {} has no id", table.name));
  const std::string id = Quote(table.columns[table.id].name);
  if (store.dialect() == Dialect::kSqlite) {
    // As InsertRows: one kept statement per row.
    int64_t written = 0;
    for (const RowWrite& write : writes) {
      Query query(table, store.dialect());
      query.Where(id + " = ?", {Value::Int(write.id)});
      auto updated = UpdateRows(store, table, write.values, write.set, query, now);
      if (!updated) return ErrorOf(updated);
      written += *updated;
    }
    return written;
  }
  std::vector<std::string> assignments;
  std::vector<Value> args;
  // Each written column takes, by the row's id, the value of the writes
  // that set it; the other rows keep theirs.
  for (std::size_t i = 0; i < table.columns.size(); ++i) {
    const int at = static_cast<int>(i);
    if (at == table.id || at == table.updated_at) continue;
    std::string cases;
    for (const RowWrite& write : writes) {
      if (!write.set[i]) continue;
      cases += " WHEN ? THEN ?";
      args.push_back(Value::Int(write.id));
      args.push_back(write.values[i]);
    }
    if (cases.empty()) continue;
    const std::string column = Quote(table.columns[i].name);
    assignments.push_back(fmt::format("{0} = CASE {1}{2} ELSE {0} END", column, id, cases));
  }
  if (table.updated_at >= 0) {
    assignments.push_back(Quote(table.columns[table.updated_at].name) + " = ?");
    args.push_back(Value::Text(now));
  }
  if (assignments.empty()) return 0;
  Query query(table, store.dialect());
  std::string in;
  std::vector<Value> ids;
  for (const RowWrite& write : writes) {
    in += in.empty() ? "?" : ", ?";
    ids.push_back(Value::Int(write.id));
  }
  query.Where(fmt::format("{} IN ({})", id, in), std::move(ids));
  const std::string sql = fmt::format("UPDATE {} SET {}{}", Quote(table.name),
                                      fmt::join(assignments, ", "), query.WhereSql());
  for (const Value& v : query.args()) args.push_back(v);
  return store.Exec(sql, args);
}

Result<int64_t> UpdateRows(Store& store, const TableInfo& table, std::span<const Value> values,
                           const std::vector<bool>& set, const Query& query,
                           const std::string& now) {
  if (query.empty()) return std::unexpected(MissingConditions("update", table));
  std::vector<std::string> assignments;
  std::vector<Value> args;
  for (std::size_t i = 0; i < table.columns.size(); ++i) {
    const int at = static_cast<int>(i);
    if (at == table.id || at == table.updated_at || !set[i]) continue;
    assignments.push_back(Quote(table.columns[i].name) + " = ?");
    args.push_back(values[i]);
  }
  if (table.updated_at >= 0) {
    assignments.push_back(Quote(table.columns[table.updated_at].name) + " = ?");
    args.push_back(Value::Text(now));
  }
  if (assignments.empty()) return 0;
  const std::string sql = fmt::format("UPDATE {} SET {}{}", Quote(table.name),
                                      fmt::join(assignments, ", "), query.WhereSql());
  for (const Value& v : query.args()) args.push_back(v);
  return store.Exec(sql, args);
}

Result<int64_t> DeleteRows(Store& store, const TableInfo& table, const Query& query, bool force,
                           const std::string& now) {
  if (query.empty()) return std::unexpected(MissingConditions("delete from", table));
  if (force || !table.soft_delete()) {
    Query all = query;
    all.SetScope(Query::Scope::kAll);
    return store.Exec("DELETE FROM " + Quote(table.name) + all.WhereSql(), all.args());
  }
  Query live = query;
  live.SetScope(Query::Scope::kLive);
  std::vector<Value> args{Value::Text(now)};
  for (const Value& v : live.args()) args.push_back(v);
  const std::string sql = fmt::format("UPDATE {} SET {} = ?{}", Quote(table.name),
                                      Quote(table.columns[table.deleted_at].name), live.WhereSql());
  return store.Exec(sql, args);
}

Result<int64_t> RestoreRows(Store& store, const TableInfo& table, const Query& query) {
  if (query.empty()) return std::unexpected(MissingConditions("update", table));
  if (!table.soft_delete()) {
    return std::unexpected(fmt::format("table {} has no soft deletion", table.name));
  }
  const std::string sql =
      fmt::format("UPDATE {} SET {} = NULL{}", Quote(table.name),
                  Quote(table.columns[table.deleted_at].name), query.WhereSql());
  return store.Exec(sql, query.args());
}

Result<int64_t> AddToColumnRows(Store& store, const TableInfo& table, std::string_view column,
                                int64_t delta, std::optional<int64_t> floor, const Query& query,
                                const std::string& now) {
  if (query.empty()) return std::unexpected(MissingConditions("update", table));
  auto col = query.Column(column);
  if (!col) return ErrorOf(col);
  const std::string sum = fmt::format("COALESCE({}, 0) + ?", *col);
  std::string assignments;
  std::vector<Value> args;
  if (floor) {
    // CASE rather than MAX/GREATEST: the same text serves both dialects.
    assignments = fmt::format("{0} = CASE WHEN {1} < ? THEN ? ELSE {1} END", *col, sum);
    args = {Value::Int(delta), Value::Int(*floor), Value::Int(*floor), Value::Int(delta)};
  } else {
    assignments = fmt::format("{} = {}", *col, sum);
    args = {Value::Int(delta)};
  }
  if (table.updated_at >= 0) {
    assignments += fmt::format(", {} = ?", Quote(table.columns[table.updated_at].name));
    args.push_back(Value::Text(now));
  }
  for (const Value& v : query.args()) args.push_back(v);
  const std::string sql =
      fmt::format("UPDATE {} SET {}{}", Quote(table.name), assignments, query.WhereSql());
  return store.Exec(sql, args);
}

}  // namespace quellith::db
