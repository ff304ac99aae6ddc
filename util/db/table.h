// The conventions shared by every table, once, for any row record.
// What the database library throws is caught inside the engine and returned
// as an error value; no exception leaves it (docs/errors.md).
//
// A row record is declared once for every program (pkg/api/v1: field list
// with .Column()s, the ID field .PrimaryKey(), the bookkeeping block of
// model.h). A table package adds one TableSpec with what is its own: names,
// natural key, order, condition keys and messages, and gives the table
// object to its callers (a class derived from Table<Row> when the table has
// rules of its own). Table<Row> then provides table creation and clearing,
// condition queries, lookups by natural key, create / update /
// create-or-update with the update rule, and soft or forced deletion:
//
//   const db::Table<DBNodeInfo>& Nodes() {
//     static const db::Table<DBNodeInfo> table(db::TableSpec{
//         .name = "resource_nodes", .collection = "nodes",
//         .natural_key = {"ip", "node_type"}, .order_by = "`available` DESC",
//         .get_keys = {{"ip", db::Equal("ip")}, ...},
//         .delete_keys = {{"ip", db::Equal("ip")}}});
//     return table;
//   }
//
// Update rule: only the set fields of a record are written: a present
// optional (even empty or 0), a non-empty text, a non-zero number, true, a
// non-zero time. `updated_at` becomes the current time. The row found by the
// lookup is written, addressed by its id (the record takes that id).
//
// Every operation takes the collection's handle from the registry (GetDB)
// and fails when there is none. Errors of the store are returned unchanged
// unless the table's own messages wrap them.
#pragma once

#include <fmt/format.h>

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/api/v1/datetime.h"
#include "util/db/query.h"
#include "util/db/registry.h"
#include "util/db/schema.h"
#include "util/db/table_core.h"
#include "util/db/table_info.h"
#include "util/log/log.h"
#include "util/result/result.h"

namespace quellith::db {

// The error of a lookup that must find a row and finds none.
inline constexpr std::string_view kRecordNotFound = "record not found";

// Which fields an update writes: the set ones (the update rule), or every
// column (an absent optional becomes NULL), as a replacing sync needs. Both
// keep the id, write `created_at` only when the record carries one and set
// `updated_at` to the current time.
enum class WriteMode { kSetFields, kAllFields };

// What a table adds to the shared conventions.
struct TableSpec {
  std::string name;        // table name
  std::string collection;  // registry collection
  // The name the table's messages use; empty: the table name.
  std::string log_name;
  // Columns of the natural key; empty: the table has none.
  std::vector<std::string> natural_key;
  // ORDER BY of Get, quoted column names with ASC/DESC.
  std::string order_by;
  // Get lists soft-deleted rows too.
  bool list_deleted = false;
  // The keys Get accepts; other keys are ignored, or refused with
  // "Unsupport params %s=%s" when refuse_unknown_get_keys (such a table lists
  // "condition" with db::Accept() when it has a fuzzy key).
  KeyRules get_keys;
  bool refuse_unknown_get_keys = false;
  // The keys Delete accepts; other keys are refused with
  // "Unsupport params %s=%s" (nothing deleted), or ignored when
  // refuse_unknown_delete_keys is false.
  KeyRules delete_keys;
  bool refuse_unknown_delete_keys = true;
  // Create found a live row with the record's natural key.
  std::string exists_message = "already exist, not need to create again.";
  // Update found no live row with the record's natural key.
  std::string not_found_message = "not found from database.";
  // ClearTable failure: fmt format of (log name, cause).
  std::string clear_failed_format = "clear {} from database failed, {}";
  // Indexes over several columns, each its column names in order, for the
  // lookups that select by all of them (a column's own index is marked on
  // its field). CreateTable adds those an existing table lacks.
  std::vector<std::vector<std::string>> indexes;
};

template <v1::Record Row>
class Table {
 public:
  explicit Table(TableSpec spec) : spec_(std::move(spec)) {
    std::vector<ColumnInfo> columns;
    CollectColumns<Row>(columns);
    info_ = TableInfo::Make(spec_.name, spec_.collection, std::move(columns));
    info_.indexes = spec_.indexes;
    for (const ColumnInfo& c : info_.columns) kinds_.push_back(c.kind());
    if (spec_.log_name.empty()) spec_.log_name = spec_.name;
    for (const std::string& key : spec_.natural_key) key_columns_.push_back(info_.Find(key));
  }

  const TableInfo& info() const { return info_; }
  const TableSpec& spec() const { return spec_; }

  // A query on this table in the open store's SQL: live rows, no condition.
  Query NewQuery() const {
    return Query(info_, Driver() == "mysql" ? Dialect::kMysql : Dialect::kSqlite);
  }

  // Creates the table or brings it to the record's shape and logs success;
  // fails with "auto create <log name> table in database failed, error
  // <cause>". Start-up cannot go on without its tables: ending the program
  // is its caller's decision.
  [[nodiscard]] Outcome CreateTable() const {
    if (auto made = EnsureTable(); !made) {
      return std::unexpected(fmt::format("auto create {} table in database failed, error {}",
                                         spec_.log_name, made.error()));
    }
    log::Info("auto create {} table on database successfully...", spec_.log_name);
    return {};
  }

  // As CreateTable, returning the failure instead.
  Outcome EnsureTable() const {
    auto store = Handle();
    if (!store) return ErrorOf(store);
    return db::EnsureTable(**store, info_);
  }

  // Removes every row for good; a missing table is logged and succeeds.
  Outcome ClearTable() const {
    auto store = Handle();
    if (!store) return ClearFailed(store.error());
    auto exists = TableExists(**store, info_);
    if (!exists) return ClearFailed(exists.error());
    if (!*exists) {
      log::Info("{} table not exist, not need to clear.", spec_.log_name);
      return {};
    }
    if (auto cleared = DeleteAllRows(**store, info_); !cleared) return ClearFailed(cleared.error());
    return {};
  }

  // Runs fn with every statement this thread sends to the table's store
  // meanwhile in one transaction (Store::Transaction): all of fn's writes
  // land, or none does.
  Outcome InTransaction(const std::function<Outcome()>& fn) const {
    auto store = Handle();
    if (!store) return ErrorOf(store);
    return (*store)->Transaction(fn);
  }

  // The rows the conditions select, in the table's order. The whole table
  // (no conditions) is read through a copy kept while the store's change
  // count is unchanged (see KeptRead).
  Result<std::vector<Row>> Get(const Conditions& conditions) const {
    if (conditions.empty()) return KeptRead();
    Query query = NewQuery();
    if (spec_.list_deleted) query.SetScope(Query::Scope::kAll);
    for (const auto& [key, value] : conditions) {
      auto rule = spec_.get_keys.find(key);
      if (rule == spec_.get_keys.end()) {
        if (spec_.refuse_unknown_get_keys) return std::unexpected(UnsupportedParam(key, value));
        continue;
      }
      if (auto added = rule->second(query, key, value, conditions); !added) {
        return ErrorOf(added);
      }
    }
    // A rule may choose its own order (the jobs' "schedule").
    if (query.order().empty()) query.OrderBy(spec_.order_by);
    return Find(query);
  }

  // Soft-deletes the live rows the conditions select, or with force removes
  // the selected rows for good. Conditions that select nothing by a key are
  // refused and nothing changes.
  Outcome Delete(bool force, const DeleteConditions& conditions) const {
    Query query = NewQuery();
    Conditions all;
    for (const auto& [key, value] : conditions) all.emplace(key, value);
    for (const auto& [key, value] : all) {
      auto rule = spec_.delete_keys.find(key);
      if (rule == spec_.delete_keys.end()) {
        if (spec_.refuse_unknown_delete_keys) return std::unexpected(UnsupportedParam(key, value));
        continue;
      }
      if (auto added = rule->second(query, key, value, all); !added) {
        return ErrorOf(added);
      }
    }
    return DeleteWhere(query, force);
  }

  // Soft-deletes (or with force removes) the rows a query selects.
  Outcome DeleteWhere(const Query& query, bool force) const {
    auto store = Handle();
    if (!store) return ErrorOf(store);
    auto deleted = DeleteRows(**store, info_, query, force, NowText());
    if (!deleted) return ErrorOf(deleted);
    return {};
  }

  // The rows a query selects, in its order.
  Result<std::vector<Row>> Find(const Query& query) const {
    auto store = Handle();
    if (!store) return ErrorOf(store);
    std::vector<Row> rows;
    auto read = SelectRows(**store, info_, query, kinds_, [&](std::span<Value> values) -> Outcome {
      Row row{};
      std::size_t next = 0;
      const int bad = ValuesToRow(values.data(), next, row);
      if (bad >= 0) {
        return std::unexpected(
            fmt::format("read column {} of table {} failed", info_.columns[bad].name, info_.name));
      }
      rows.push_back(std::move(row));
      return {};
    });
    if (!read) return ErrorOf(read);
    return rows;
  }

  // The first row a query selects (lowest id first unless it has an order).
  Result<std::optional<Row>> First(Query query) const {
    if (query.order().empty() && info_.id >= 0) {
      query.OrderBy(fmt::format("`{}` ASC", info_.columns[info_.id].name));
    }
    query.Limit(1);
    auto rows = Find(query);
    if (!rows) return ErrorOf(rows);
    if (rows->empty()) return std::optional<Row>();
    return std::optional<Row>(std::move(rows->front()));
  }

  // The first live row with the record's natural key (an absent key value
  // matches no row).
  Result<std::optional<Row>> Lookup(const Row& row) const {
    auto query = KeyQuery(row);
    if (!query) return ErrorOf(query);
    return First(std::move(*query));
  }

  // The id of that row, 0 when there is none.
  Result<int64_t> LookupId(const Row& row) const {
    auto query = KeyQuery(row);
    if (!query) return ErrorOf(query);
    auto store = Handle();
    if (!store) return ErrorOf(store);
    return FirstId(**store, info_, std::move(*query));
  }

  // Inserts the record as it is; sets its id, and its creation and update
  // times when it carries none. Checks no key: tables whose rows have no
  // natural key, or callers that hold the key's uniqueness otherwise.
  Outcome Insert(Row& row) const {
    auto store = Handle();
    if (!store) return ErrorOf(store);
    std::vector<Value> values = PrepareInsert(row);
    auto id = InsertRow(**store, info_, values);
    if (!id) return ErrorOf(id);
    FinishInsert(row, values, *id);
    return {};
  }

  // Writes the record's fields (by `mode`) onto the rows a query selects.
  Outcome UpdateWhere(Row& row, const Query& query, WriteMode mode = WriteMode::kSetFields) const {
    auto written = UpdateCounted(row, query, mode);
    if (!written) return ErrorOf(written);
    return {};
  }

  // As UpdateWhere, giving the number of rows written (a guarded update
  // that selects no row writes none).
  Result<int64_t> UpdateCounted(Row& row, const Query& query,
                                WriteMode mode = WriteMode::kSetFields) const {
    auto store = Handle();
    if (!store) return ErrorOf(store);
    std::vector<Value> values;
    std::vector<bool> set;
    RowToValues(row, values, &set);
    if (mode == WriteMode::kAllFields) {
      for (std::size_t i = 0; i < set.size(); ++i) {
        if (static_cast<int>(i) != info_.created_at) set[i] = true;
      }
    }
    const std::string now = NowText();
    auto updated = UpdateRows(**store, info_, values, set, query, now);
    if (!updated) return ErrorOf(updated);
    if (info_.updated_at >= 0) {
      SetColumnValue(row, info_.columns[info_.updated_at].name, Value::Text(now));
    }
    return *updated;
  }

  // Writes the record's set fields onto the live row with the record's id;
  // a record without an id is refused.
  Outcome UpdateById(Row& row, WriteMode mode = WriteMode::kSetFields) const {
    Query query = NewQuery();
    if (info_.id >= 0) {
      std::vector<Value> values;
      RowToValues(row, values, nullptr);
      const Value& id = values[info_.id];
      if (!id.is_null() && id.i != 0) {
        query.Where(fmt::format("`{}` = ?", info_.columns[info_.id].name), {id});
      }
    }
    return UpdateWhere(row, query, mode);
  }

  // Makes the soft-deleted rows a query selects live again (deleted_at
  // becomes NULL); nothing else changes.
  Outcome Undelete(Query query) const {
    auto store = Handle();
    if (!store) return ErrorOf(store);
    query.SetScope(Query::Scope::kDeleted);
    auto restored = RestoreRows(**store, info_, query);
    if (!restored) return ErrorOf(restored);
    return {};
  }

  // Adds `delta` to an integer column of the rows a query selects (NULL
  // counting as 0; never below `floor` when given) in one statement, so
  // concurrent calls lose no change; `updated_at` becomes the current time.
  // Gives the number of rows written.
  Result<int64_t> AddToColumn(std::string_view column, int64_t delta, std::optional<int64_t> floor,
                              const Query& query) const {
    auto store = Handle();
    if (!store) return ErrorOf(store);
    return AddToColumnRows(**store, info_, column, delta, floor, query, NowText());
  }

  // Inserts the record (as Insert) unless a live row has its natural key,
  // the check and the insert being one step, so that concurrent calls with
  // one key leave one live row. Gives none when it inserted, else the id of
  // the live row that holds the key.
  Result<std::optional<int64_t>> InsertUnlessKeyExists(Row& row) const {
    auto done = InsertGuarded(row, nullptr);
    if (!done) return ErrorOf(done);
    if (done->held != 0) return std::optional<int64_t>(done->held);
    return std::optional<int64_t>();
  }

  // As Create, and only while `counted` (a query on this table) selects
  // fewer than `limit` rows: the key's check, the count and the insert are
  // one statement (InsertRowUnless with a cap), so that concurrent calls
  // never take the count past `limit`. Gives true when it inserted the
  // record, false when the count had reached `limit` (nothing inserted);
  // fails with the table's exists message (kind kExists) as Create does.
  // The count reads at most `limit` rows: give the table an index over the
  // columns `counted` selects by, so that its cost does not grow with the
  // table.
  Result<bool> CreateWithin(Row& row, const Query& counted, int64_t limit) const {
    const RowCap cap{.counted = counted, .limit = limit};
    auto done = InsertGuarded(row, &cap);
    if (!done) return ErrorOf(done);
    if (done->held != 0) return Failure(ErrorKind::kExists, spec_.exists_message);
    return done->inserted;
  }

  // As InsertUnlessKeyExists, giving the live row that holds the key
  // instead of its id (none when the record was inserted).
  Result<std::optional<Row>> InsertOrFind(Row& row) const {
    for (int attempt = 0; attempt < kKeyRaceAttempts; ++attempt) {
      auto held = InsertUnlessKeyExists(row);
      if (!held) return ErrorOf(held);
      if (!*held) return std::optional<Row>();
      Query by_id = NewQuery();
      by_id.Where(fmt::format("`{}` = ?", info_.columns[info_.id].name), {Value::Int(**held)});
      auto found = First(std::move(by_id));
      if (!found) return ErrorOf(found);
      if (*found) return found;
    }
    return std::unexpected(fmt::format(
        "insert into {} failed, rows with the key kept appearing and vanishing", info_.name));
  }

  // Fails with the table's exists message (kind kExists) when a live row has
  // the record's natural key; otherwise inserts it (one step, see
  // InsertUnlessKeyExists).
  Outcome Create(Row& row) const {
    auto held = InsertUnlessKeyExists(row);
    if (!held) return ErrorOf(held);
    if (*held) return Failure(ErrorKind::kExists, spec_.exists_message);
    return {};
  }
  // As Create, for a record whose new id and times the caller does not keep.
  Outcome Create(Row&& row) const { return Create(row); }

  // Fails with the table's not-found message when no live row has the
  // record's natural key; otherwise writes the set fields onto that row.
  Outcome Update(Row& row) const {
    auto found = LookupId(row);
    if (!found) return ErrorOf(found);
    if (*found == 0) return std::unexpected(spec_.not_found_message);
    return UpdateFound(row, *found);
  }

  // Inserts the record when no live row has its natural key; otherwise
  // writes its set fields onto that row.
  Outcome CreateOrUpdate(Row& row) const {
    auto held = InsertUnlessKeyExists(row);
    if (!held) return ErrorOf(held);
    if (!*held) return {};
    return UpdateFound(row, **held);
  }
  // As CreateOrUpdate, for a record whose id and times the caller does not keep.
  Outcome CreateOrUpdate(Row&& row) const { return CreateOrUpdate(row); }

  // Does for each record, in order, what CreateOrUpdate does, all in one
  // transaction (the caller's, or one of its own): a batch of records costs
  // one statement to find the live rows holding their keys, one to insert
  // the new records and one to write the held rows, instead of a few
  // statements per record. The records keep their fields as they are (no id
  // or times are set on them); a record that carries an id goes on its own.
  Outcome CreateOrUpdateAll(std::span<Row> rows) const {
    auto store = Handle();
    if (!store) return ErrorOf(store);
    for (std::size_t k = 0; k < key_columns_.size(); ++k) {
      if (key_columns_[k] < 0) {
        return std::unexpected(
            fmt::format("table {} has no column {}", info_.name, spec_.natural_key[k]));
      }
    }
    return (*store)->Transaction([&]() -> Outcome {
      std::size_t next = 0;
      while (next < rows.size()) {
        if (HasId(rows[next])) {
          if (auto one = CreateOrUpdate(rows[next]); !one) return one;
          ++next;
          continue;
        }
        const std::size_t count = BatchLength(rows.subspan(next));
        if (auto written = WriteBatch(**store, rows.subspan(next, count)); !written) {
          return written;
        }
        next += count;
      }
      return {};
    });
  }

 private:
  Result<std::shared_ptr<Store>> Handle() const {
    auto store = GetDB(info_.collection);
    if (!store) {
      return std::unexpected(
          fmt::format("get database of {} failed, the database is not open", info_.collection));
    }
    return store;
  }

  // The whole table in its order: the kept copy when the store gives the
  // change count it was read at (the count is read from the store first,
  // on every call, so the copy is never older than a committed write);
  // else read and kept when it has at most kMaxKeptRows rows. Inside a
  // transaction on the store, and on a store without a change count
  // (MySQL), the rows are always read.
  Result<std::vector<Row>> KeptRead() const {
    Query query = NewQuery();
    if (spec_.list_deleted) query.SetScope(Query::Scope::kAll);
    query.OrderBy(spec_.order_by);
    auto store = Handle();
    if (!store) return ErrorOf(store);
    if ((*store)->InTransaction()) return Find(query);
    auto count = (*store)->ChangeCount();
    if (!count || !*count) return Find(query);
    {
      std::lock_guard lock(kept_->mu);
      if (kept_->rows && kept_->store == *store && kept_->count == **count) return *kept_->rows;
    }
    auto rows = Find(query);
    if (!rows || rows->size() > kMaxKeptRows) return rows;
    auto copy = std::make_shared<const std::vector<Row>>(*rows);
    std::lock_guard lock(kept_->mu);
    kept_->store = *store;
    kept_->count = **count;
    kept_->rows = std::move(copy);
    return rows;
  }

  Outcome ClearFailed(const std::string& cause) const {
    return std::unexpected(
        fmt::format(fmt::runtime(spec_.clear_failed_format), spec_.log_name, cause));
  }

  // The natural key's conditions on live rows.
  Result<Query> KeyQuery(const Row& row) const {
    std::vector<Value> values;
    RowToValues(row, values, nullptr);
    Query query = NewQuery();
    for (const std::string& key : spec_.natural_key) {
      const int at = info_.Find(key);
      if (at < 0) {
        return std::unexpected(fmt::format("table {} has no column {}", info_.name, key));
      }
      query.Where(fmt::format("`{}` = ?", key), {std::move(values[at])});
    }
    return query;
  }

  // The most records one batch of CreateOrUpdateAll writes: its statements
  // bind a few values per column of each record, well within what both
  // stores take in one statement.
  static constexpr std::size_t kMaxBatchRows = 200;
  // ... and at most about this many bytes of values, so that a statement
  // stays well below what a MySQL server takes in one packet (16 MiB by
  // default), whatever the rows hold.
  static constexpr std::size_t kMaxBatchBytes = 2 * 1024 * 1024;

  bool HasId(const Row& row) const {
    if (info_.id < 0) return false;
    std::vector<Value> values;
    RowToValues(row, values, nullptr);
    const Value& id = values[info_.id];
    return !id.is_null() && !(id.kind == ValueKind::kInt && id.i == 0);
  }

  // The natural key's values of a record as one text, none when one of them
  // is absent (such a record's key matches no row, as in KeyQuery).
  std::optional<std::string> KeyText(const std::vector<Value>& values) const {
    std::string text;
    for (int at : key_columns_) {
      const Value& v = values[at];
      if (v.is_null()) return std::nullopt;
      text += static_cast<char>('0' + static_cast<int>(v.kind));
      text += v.kind == ValueKind::kText  ? v.s
              : v.kind == ValueKind::kInt ? std::to_string(v.i)
                                          : fmt::format("{}", v.d);
      text += '\0';
    }
    return text;
  }

  // How many of the leading records form one batch: at most kMaxBatchRows,
  // none with an id, no key twice (a record whose key an earlier one of the
  // batch inserts must find that row, so it starts the next batch).
  std::size_t BatchLength(std::span<Row> rows) const {
    std::set<std::string> keys;
    std::size_t bytes = 0;
    std::size_t n = 0;
    for (; n < rows.size() && n < kMaxBatchRows; ++n) {
      if (HasId(rows[n])) break;
      std::vector<Value> values;
      RowToValues(rows[n], values, nullptr);
      for (const Value& v : values) bytes += v.s.size() + 16;
      if (n > 0 && bytes > kMaxBatchBytes) break;
      auto key = KeyText(values);
      if (key && !keys.insert(std::move(*key)).second) break;
    }
    return n;
  }

  // Inserts the batch's records whose key no live row holds and writes the
  // set fields of the others onto the live row (the lowest id) holding it.
  Outcome WriteBatch(Store& store, std::span<Row> batch) const {
    std::vector<std::vector<Value>> values(batch.size());
    std::vector<std::vector<bool>> set(batch.size());
    for (std::size_t i = 0; i < batch.size(); ++i) RowToValues(batch[i], values[i], &set[i]);
    auto held = HeldIds(store, values);
    if (!held) return ErrorOf(held);
    std::vector<std::vector<Value>> inserts;
    std::vector<RowWrite> writes;
    for (std::size_t i = 0; i < batch.size(); ++i) {
      auto key = KeyText(values[i]);
      auto found = key ? held->find(*key) : held->end();
      if (found == held->end()) {
        inserts.push_back(PrepareInsert(batch[i]));
      } else {
        writes.push_back(RowWrite{found->second, std::move(values[i]), std::move(set[i])});
      }
    }
    if (auto inserted = InsertRows(store, info_, inserts); !inserted) return ErrorOf(inserted);
    if (auto updated = UpdateRowsById(store, info_, writes, NowText()); !updated) {
      return ErrorOf(updated);
    }
    return {};
  }

  // The id of the live row (the lowest id) holding each key of the records,
  // by KeyText.
  Result<std::map<std::string, int64_t>> HeldIds(
      Store& store, const std::vector<std::vector<Value>>& values) const {
    std::map<std::string, int64_t> held;
    if (key_columns_.empty()) return held;
    std::string clause;
    std::vector<Value> args;
    for (const auto& row : values) {
      if (!KeyText(row)) continue;
      if (key_columns_.size() == 1) {
        // One key column: an IN list, which both stores look up by index.
        clause += clause.empty() ? "?" : ", ?";
        args.push_back(row[key_columns_[0]]);
        continue;
      }
      std::string one;
      for (int at : key_columns_) {
        one += fmt::format("{}`{}` = ?", one.empty() ? "" : " AND ", info_.columns[at].name);
        args.push_back(row[at]);
      }
      clause += fmt::format("{}({})", clause.empty() ? "" : " OR ", one);
    }
    if (args.empty()) return held;
    Query query = NewQuery();
    if (key_columns_.size() == 1) {
      clause = fmt::format("`{}` IN ({})", info_.columns[key_columns_[0]].name, clause);
    }
    query.Where("(" + clause + ")", std::move(args));
    auto read =
        SelectIdsForUpdate(store, info_, query, key_columns_, [&](std::span<Value> row) -> Outcome {
          std::vector<Value> key(info_.columns.size());
          for (std::size_t k = 0; k < key_columns_.size(); ++k) {
            key[key_columns_[k]] = std::move(row[k + 1]);
          }
          if (auto text = KeyText(key)) held.emplace(*text, row[0].i);
          return {};
        });
    if (!read) return ErrorOf(read);
    return held;
  }

  // How often InsertGuarded tries when the row holding the key (or the
  // rows the cap counts) vanish between its insert and its read.
  static constexpr int kKeyRaceAttempts = 5;

  // What a guarded insert did: inserted the record, found its key held
  // (the holder's id), or neither, the cap's count having reached its limit.
  struct GuardedInsert {
    bool inserted = false;
    int64_t held = 0;
  };

  // Inserts the record unless a live row has its natural key or, with a
  // cap, the cap's count has reached its limit; the checks and the insert
  // are one statement (InsertRowUnless). When nothing was inserted, the
  // key and the count are read to tell why; a row found when inserting
  // may be gone before it is read: then the insert is tried again, a few
  // times.
  Result<GuardedInsert> InsertGuarded(Row& row, const RowCap* cap) const {
    auto key = KeyQuery(row);
    if (!key) return ErrorOf(key);
    auto store = Handle();
    if (!store) return ErrorOf(store);
    for (int attempt = 0; attempt < kKeyRaceAttempts; ++attempt) {
      std::vector<Value> values = PrepareInsert(row);
      Result<int64_t> id;
      if (cap != nullptr && (*store)->dialect() == Dialect::kMysql) {
        // On MySQL the capped statement's reads lock the counted rows and
        // the gap before them, where a neighbouring range's insert goes,
        // and an INSERT ... SELECT holds the table's auto-increment lock:
        // capped inserts sent at once mostly deadlock one another. They
        // take turns here instead (SQLite's writes take turns anyway); the
        // statement alone keeps the cap, whoever else writes. Turns are
        // taken in the order asked, so that no writer waits behind many.
        std::unique_lock turn(capped_->mu);
        const uint64_t mine = capped_->next++;
        capped_->cv.wait(turn, [&] { return capped_->serving == mine; });
        turn.unlock();
        id = InsertRowUnless(**store, info_, values, *key, cap);
        turn.lock();
        ++capped_->serving;
        capped_->cv.notify_all();
      } else {
        id = InsertRowUnless(**store, info_, values, *key, cap);
      }
      if (!id) return ErrorOf(id);
      if (*id != 0) {
        FinishInsert(row, values, *id);
        return GuardedInsert{.inserted = true};
      }
      auto found = FirstId(**store, info_, *key);
      if (!found) return ErrorOf(found);
      if (*found != 0) return GuardedInsert{.held = *found};
      if (cap != nullptr) {
        auto count = CountRowsUpTo(**store, info_, cap->counted, cap->limit);
        if (!count) return ErrorOf(count);
        if (*count >= cap->limit) return GuardedInsert{};
      }
    }
    return std::unexpected(fmt::format(
        "insert into {} failed, rows with the key kept appearing and vanishing", info_.name));
  }

  // The record's values for an insert; creation and update times the record
  // lacks become the current time. The record itself is left as it is: a
  // row that is not inserted (its key is held) must not take those times.
  std::vector<Value> PrepareInsert(const Row& row) const {
    const v1::Time now = v1::Time::Now().In(0);
    std::vector<Value> values;
    RowToValues(row, values, nullptr);
    for (int at : {info_.created_at, info_.updated_at}) {
      if (at < 0 || !FieldIsZeroTime(values[at])) continue;
      values[at] = Value::Text(now.SortableUtc());
    }
    return values;
  }

  // The inserted record takes the id the store gave its new row and the
  // times it was inserted with.
  void FinishInsert(Row& row, const std::vector<Value>& values, int64_t id) const {
    for (int at : {info_.created_at, info_.updated_at}) {
      if (at >= 0) SetColumnValue(row, info_.columns[at].name, values[at]);
    }
    if (info_.id >= 0) SetColumnValue(row, info_.columns[info_.id].name, Value::Int(id));
  }

  // The record takes the found row's id, and that row is written.
  Outcome UpdateFound(Row& row, int64_t id) const {
    SetColumnValue(row, info_.columns[info_.id].name, Value::Int(id));
    return UpdateById(row);
  }

  static bool FieldIsZeroTime(const Value& v) {
    static const std::string zero = v1::Time().SortableUtc();
    return v.is_null() || (v.kind == ValueKind::kText && v.s == zero);
  }

  static std::string NowText() { return v1::Time::Now().SortableUtc(); }

  // Larger tables are read anew on every call.
  static constexpr std::size_t kMaxKeptRows = 2000;
  struct KeptRows {
    std::mutex mu;
    std::shared_ptr<Store> store;  // held: its address names no other store
    uint64_t count = 0;
    std::shared_ptr<const std::vector<Row>> rows;
  };

  TableSpec spec_;
  TableInfo info_;
  std::vector<ValueKind> kinds_;
  std::vector<int> key_columns_;  // the natural key's columns
  std::shared_ptr<KeptRows> kept_ = std::make_shared<KeptRows>();
  // The turn of this process's capped inserts on MySQL (InsertGuarded).
  struct CappedTurn {
    std::mutex mu;
    std::condition_variable cv;
    uint64_t next = 0;     // the turn the next asker takes
    uint64_t serving = 0;  // the turn that may insert now
  };
  std::shared_ptr<CappedTurn> capped_ = std::make_shared<CappedTurn>();
};

}  // namespace quellith::db
