// A store handle: a pool of connections to one SQLite file or to the MySQL
// database, safe for use by many threads at once.
//
// Every value reaches the store as a bound parameter (Value); SQL texts are
// built only from identifiers of the field lists. Failures come back as error
// values holding the store's message (never the bound values). At log
// verbosity 5 every statement is logged with its values, secret ones as
// "***".
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "util/db/value.h"
#include "util/result/result.h"

namespace quellith::db {

enum class Dialect { kSqlite, kMysql };

// Connection limits of a pool. Connections are opened on demand up to
// max_open; a connection given back while max_idle others are idle is
// closed; a connection older than max_lifetime, or idle longer than
// max_idle_time, is closed instead of being reused (zero: no limit).
struct PoolLimits {
  std::size_t max_open = 1;
  std::size_t max_idle = 1;
  std::chrono::seconds max_lifetime{0};
  std::chrono::seconds max_idle_time{0};
};

// Time-outs of every MySQL connection, so that a server that is unreachable
// or accepts and then stays silent fails a call instead of hanging it: the
// connect time-out bounds the TCP connect and the wait for the server's
// greeting; the read and write time-outs bound each read from and write to
// the server once connected.
inline constexpr std::chrono::seconds kMysqlConnectTimeout{5};
inline constexpr std::chrono::seconds kMysqlReadWriteTimeout{30};

// Where a MySQL store connects; `database` empty names no database.
struct MysqlTarget {
  std::string host;
  int port = 3306;
  std::string user;
  std::string password;
  std::string database;
};

class Store {
 public:
  // Opens (creating when missing, mode 0600) the SQLite file at `path` in
  // write-ahead-log mode with a 10 s busy time-out, checks that it answers
  // and runs the start-up pragmas. The directory must exist.
  static Result<std::shared_ptr<Store>> OpenSqlite(const std::string& path, PoolLimits limits);
  // Connects to a MySQL server (character set utf8mb4, the time-outs above)
  // and checks that it answers.
  static Result<std::shared_ptr<Store>> OpenMysql(const MysqlTarget& target, PoolLimits limits);

  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  Dialect dialect() const;

  // Runs one statement that returns no rows; gives the number of rows it
  // changed.
  //
  // Every call is one statement in its own transaction, unless the calling
  // thread runs a Transaction on this store. On SQLite the writes of this
  // process wait their turn in the order they arrive, and those that queue
  // while a commit is in flight share the next commit, each in a savepoint
  // of its own (a failing one undoes only its own work); a call returns
  // once its write is committed. On MySQL a
  // statement chosen as a deadlock victim was rolled back whole and is run
  // again (a few times); connections use REPEATABLE READ, so a statement's
  // reads lock what they read.
  Result<int64_t> Exec(std::string_view sql, std::span<const Value> args = {});

  // Runs one INSERT into `table`; gives the id the store gave the new row,
  // or 0 when the statement inserted no row.
  Result<int64_t> Insert(std::string_view sql, std::span<const Value> args, std::string_view table);

  // Runs a query whose result columns have the given kinds and calls on_row
  // with the values of each row in order (it may move them out). An error
  // of on_row ends the query and is returned. Gives the number of rows.
  using RowFn = std::function<Outcome(std::span<Value>)>;
  Result<std::size_t> Query(std::string_view sql, std::span<const Value> args,
                            std::span<const ValueKind> columns, const RowFn& on_row);

  // Runs fn so that every statement the calling thread sends to this store
  // meanwhile (reads included) runs in one transaction on one connection:
  // committed when fn succeeds; rolled back when fn or the commit fails,
  // and that error returned. A call inside another on the same store joins
  // the outer one. On SQLite the transaction holds the write lock from its
  // start, other writers of this process waiting their turn; fn runs in a
  // savepoint of a transaction that writers queued behind it may share, and
  // the call returns once that transaction is committed. On MySQL a
  // transaction chosen as a deadlock victim runs again (a few times): fn
  // must give the same result when run again. fn must not hand its work to
  // another thread.
  Outcome Transaction(const std::function<Outcome()>& fn);
  // Whether the calling thread runs a Transaction on this store.
  bool InTransaction() const;

  // A number that differs from the one an earlier call gave once a write to
  // the store has been committed since, by this process or by another
  // program; read from the store on each call, so that a copy of what was
  // read at one count is current exactly while the count is unchanged.
  // Read the count before reading the rows a copy is made of. None when the
  // store has no such cheap count (MySQL, which other servers may write):
  // then nothing read from it may be kept. Counts of different Store
  // objects are not comparable.
  Result<std::optional<uint64_t>> ChangeCount();

  // Closes every connection; later calls fail with "database is closed".
  void Close();
  bool closed() const;

  struct Impl;

 private:
  explicit Store(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quellith::db
