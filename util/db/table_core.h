// The statements shared by every table, on a table's shape (TableInfo) and
// its row values; Table<Row> (table.h) converts rows to and from values.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/db/query.h"
#include "util/db/store.h"
#include "util/db/table_info.h"
#include "util/result/result.h"

namespace quellith::db {

// The SQL type of a column in the store's dialect (without key clauses).
std::string ColumnSqlType(Dialect dialect, const ColumnInfo& column);

// Creates the table when missing; otherwise brings its text columns to the
// store's text collation (MySQL: binary, see below) and adds the columns it
// lacks. Then creates the missing indexes, those of single columns and
// those over several (TableInfo::indexes). Never drops anything. A column or
// index that another server adds meanwhile counts as added.
//
// MySQL text columns use a binary collation without padding, so that keys,
// equality and orders compare the stored texts exactly, as SQLite does.
Outcome EnsureTable(Store& store, const TableInfo& table);

// Creates the index of a column that the field list marks as indexed (or
// unique); an index of that name that exists already counts as created.
Outcome EnsureIndex(Store& store, const TableInfo& table, const ColumnInfo& column);

Result<bool> TableExists(Store& store, const TableInfo& table);

// Removes every row for good.
Result<int64_t> DeleteAllRows(Store& store, const TableInfo& table);

// Reads the rows the query selects (all columns, in column order).
Result<std::size_t> SelectRows(Store& store, const TableInfo& table, const Query& query,
                               std::span<const ValueKind> kinds, const Store::RowFn& on_row);

// The id of the first row the query selects (its order, else the lowest
// id), or 0 when it selects none.
Result<int64_t> FirstId(Store& store, const TableInfo& table, Query query);

// Inserts one row; the id column is left to the store when its value is
// NULL or 0. Gives the new row's id (0 for a table without one).
Result<int64_t> InsertRow(Store& store, const TableInfo& table, std::span<const Value> values);

// How many rows the query selects, counted up to `at_most` (0 or less:
// none counted): a count that reads no more than that many index entries
// when an index serves the query's conditions.
Result<int64_t> CountRowsUpTo(Store& store, const TableInfo& table, const Query& query,
                              int64_t at_most);

// A bound on the rows a query (on the same table) selects: an insert it
// guards is made only while `counted` selects fewer than `limit` rows.
struct RowCap {
  Query counted;
  int64_t limit = 0;
};

// Inserts one row, as InsertRow, only when the query (on the same table)
// selects no row and, with a cap, while the cap's query selects fewer rows
// than its limit: the checks and the insert are one statement, so that of
// concurrent calls with the same condition at most one inserts, and
// concurrent calls under one cap never take its count past the limit.
// Gives the new row's id, 0 when nothing was inserted (a check failed). On
// SQLite the statement runs under the file's one write lock; on MySQL its
// reads lock what they read (REPEATABLE READ, the isolation the store
// sets), so a concurrent insert waits or is rolled back as a deadlock
// victim, which the store retries.
Result<int64_t> InsertRowUnless(Store& store, const TableInfo& table, std::span<const Value> values,
                                const Query& exists, const RowCap* cap = nullptr);

// Inserts several rows, each as InsertRow would: on MySQL in one statement
// (one round trip), on SQLite one statement per row. Every row must insert
// the same columns (the id left to the store in all of them or in none).
// Gives the number of rows inserted.
Result<int64_t> InsertRows(Store& store, const TableInfo& table,
                           std::span<const std::vector<Value>> rows);

// Reads the id and the `columns` (indexes into the table's columns) of each
// row the query selects, lowest id first. On MySQL the read locks what it
// reads and the gaps where rows it would select go (FOR UPDATE), so that
// until the caller's transaction ends no other writer adds, changes or
// removes a row it selects; SQLite's writing transaction holds the whole
// file already. Call it inside a Transaction.
Result<std::size_t> SelectIdsForUpdate(Store& store, const TableInfo& table, const Query& query,
                                       std::span<const int> columns, const Store::RowFn& on_row);

// One row's write for UpdateRowsById: its id, its values and which of them
// are written (as UpdateRows takes them).
struct RowWrite {
  int64_t id = 0;
  std::vector<Value> values;
  std::vector<bool> set;
};

// Does what UpdateRows does for each write on the live row with its id:
// on MySQL in one statement, on SQLite one statement per row; `updated_at`
// = `now` on all of them. Gives the number of rows written.
Result<int64_t> UpdateRowsById(Store& store, const TableInfo& table,
                               std::span<const RowWrite> writes, const std::string& now);

// Writes the values whose `set` flag is true (never the id) onto the rows the
// query selects, and `updated_at` = `now` when the table has it. Refuses a
// query without conditions.
Result<int64_t> UpdateRows(Store& store, const TableInfo& table, std::span<const Value> values,
                           const std::vector<bool>& set, const Query& query,
                           const std::string& now);

// Soft-deletes (deleted_at = now on live rows) or, with force, removes the
// rows the query selects. Refuses a query without conditions.
Result<int64_t> DeleteRows(Store& store, const TableInfo& table, const Query& query, bool force,
                           const std::string& now);

// Sets deleted_at to NULL on the rows the query selects. Refuses a query
// without conditions and a table without soft deletion.
Result<int64_t> RestoreRows(Store& store, const TableInfo& table, const Query& query);

// Adds `delta` to the integer column `column` of the rows the query selects
// (NULL counting as 0), never going below `floor` when one is given, and sets
// `updated_at` = `now` when the table has it. One statement, so concurrent
// calls lose no change. Refuses a query without conditions.
Result<int64_t> AddToColumnRows(Store& store, const TableInfo& table, std::string_view column,
                                int64_t delta, std::optional<int64_t> floor, const Query& query,
                                const std::string& now);

}  // namespace quellith::db
