#include "util/db/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// For the backend's error class only (its members are inline): the backend
// itself is loaded when a MySQL store is opened (mysql_backend.h).
#include <soci/mysql/soci-mysql.h>
#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "util/db/change_counter.h"
#include "util/db/connect_string.h"
#include "util/db/mysql_backend.h"
#include "util/db/pool.h"
#include "util/db/statement_log.h"
#include "util/db/write_queue.h"
#include "util/log/log.h"

namespace quellith::db {

struct Store::Impl {
  Impl(Dialect d, PoolLimits limits, Pool::Opener opener)
      : dialect(d), pool(limits, std::move(opener)) {}
  Dialect dialect;
  Pool pool;
  // SQLite writers of this process take the file's one write lock in the
  // order they arrive, instead of racing for it through the busy handler.
  WriteQueue writes;
  // SQLite: the file's change counter (ChangeCount).
  ChangeCounter changes;
};

namespace {

using Clock = std::chrono::steady_clock;

// MySQL's "Deadlock found when trying to get lock", and InnoDB's form of it
// when the victim was waiting for the table's auto-increment lock ("Failed
// to read auto-increment value from storage engine"); how often one
// statement is run when it keeps being the victim.
constexpr unsigned kMysqlDeadlock = 1213;
constexpr unsigned kMysqlAutoIncrementDeadlock = 1467;
constexpr int kDeadlockAttempts = 20;

// A pause of random length, growing with the attempts (up to 64 ms), before
// a deadlock victim runs again: writers that collided all at once would
// otherwise collide again at once.
void PauseBeforeRetry(int attempt) {
  thread_local std::minstd_rand random(
      static_cast<unsigned>(std::hash<std::thread::id>{}(std::this_thread::get_id())));
  const int ceiling = 1 << std::min(attempt, 6);
  std::uniform_int_distribution<int> milliseconds(1, ceiling);
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds(random)));
}

// The bound parameters of one statement, copied into storage of its own so
// that a kept statement can run again with new values. SOCI keeps
// references to these: they are sized once, by Attach.
struct Binds {
  std::vector<soci::indicator> inds;
  std::vector<long long> ints;
  std::vector<double> reals;
  std::vector<std::string> texts;

  void Attach(soci::statement& st, std::span<const Value> args) {
    const std::size_t n = args.size();
    inds.assign(n, soci::i_ok);
    ints.assign(n, 0);
    reals.assign(n, 0);
    texts.assign(n, std::string());
    for (std::size_t i = 0; i < n; ++i) {
      switch (args[i].kind) {
        case ValueKind::kInt:
          st.exchange(soci::use(std::as_const(ints[i]), inds[i]));
          break;
        case ValueKind::kReal:
          st.exchange(soci::use(std::as_const(reals[i]), inds[i]));
          break;
        case ValueKind::kNull:
        case ValueKind::kText:
          st.exchange(soci::use(std::as_const(texts[i]), inds[i]));
          break;
      }
    }
    Load(args);
  }

  // The values of one run; their kinds are those Attach was given.
  void Load(std::span<const Value> args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
      const Value& v = args[i];
      inds[i] = soci::i_ok;
      switch (v.kind) {
        case ValueKind::kNull:
          inds[i] = soci::i_null;
          break;
        case ValueKind::kInt:
          ints[i] = v.i;
          break;
        case ValueKind::kReal:
          reals[i] = v.d;
          break;
        case ValueKind::kText:
          texts[i] = v.s;
          break;
      }
    }
  }
};

// The result columns of one query, read row by row.
struct Intos {
  std::vector<soci::indicator> inds;
  std::vector<std::string> texts;
  std::vector<long long> ints;
  std::vector<double> reals;

  void Attach(soci::statement& st, std::span<const ValueKind> kinds) {
    const std::size_t n = kinds.size();
    inds.assign(n, soci::i_ok);
    texts.assign(n, std::string());
    ints.assign(n, 0);
    reals.assign(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
      switch (kinds[i]) {
        case ValueKind::kInt:
          st.exchange(soci::into(ints[i], inds[i]));
          break;
        case ValueKind::kReal:
          st.exchange(soci::into(reals[i], inds[i]));
          break;
        case ValueKind::kNull:
        case ValueKind::kText:
          st.exchange(soci::into(texts[i], inds[i]));
          break;
      }
    }
  }

  void Take(std::span<const ValueKind> kinds, std::vector<Value>& row) {
    for (std::size_t i = 0; i < kinds.size(); ++i) {
      Value& v = row[i];
      if (inds[i] == soci::i_null) {
        v.kind = ValueKind::kNull;
        continue;
      }
      switch (kinds[i]) {
        case ValueKind::kInt:
          v.kind = ValueKind::kInt;
          v.i = ints[i];
          break;
        case ValueKind::kReal:
          v.kind = ValueKind::kReal;
          v.d = reals[i];
          break;
        case ValueKind::kNull:
        case ValueKind::kText:
          v.kind = ValueKind::kText;
          v.s.swap(texts[i]);
          break;
      }
    }
  }
};

std::string ErrorText(const std::exception& e) {
  // SOCI's what() appends the statement with its bound values, which may be
  // secrets; the message alone is enough.
  if (const auto* se = dynamic_cast<const soci::soci_error*>(&e)) return se->get_error_message();
  return e.what();
}

void LogStatement(Dialect dialect, std::string_view sql, std::span<const Value> args,
                  Clock::time_point start, long long rows, const std::string* error) {
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  const std::string text = RenderStatement(sql, args);
  const char* store = dialect == Dialect::kMysql ? "mysql" : "sqlite";
  if (error != nullptr) {
    log::Error("[{}] [{:.3f}ms] {} failed: {}", store, ms, text, *error);
  } else {
    log::Info("[{}] [{:.3f}ms] [rows:{}] {}", store, ms, rows, text);
  }
}

// SOCI's placeholders are named (":p1"); the SQL texts of this package use
// "?" and hold no literal with a "?" or ":" in it.
std::string SociPlaceholders(std::string_view sql) {
  std::string out;
  out.reserve(sql.size() + 16);
  int n = 0;
  for (char c : sql) {
    if (c == '?') {
      out += ":p";
      out += std::to_string(++n);
    } else {
      out += c;
    }
  }
  return out;
}

void Prepare(soci::statement& st, std::string_view sql) {
  st.alloc();
  st.prepare(SociPlaceholders(sql));
  st.define_and_bind();
}

// A statement with its bound values and result columns.
struct Statement {
  explicit Statement(soci::session& s) : st(s) {}
  soci::statement st;
  Binds binds;
  Intos intos;
};

// The statements kept prepared on one SQLite connection, by SQL text and
// the kinds of their values and result columns. Preparing a statement costs
// more than running a small one; the SQL texts come from the field lists
// and so are few, and past kMaxKeptStatements a statement is used once.
struct KeptStatements {
  std::unordered_map<std::string, std::unique_ptr<Statement>> by_key;
};
constexpr std::size_t kMaxKeptStatements = 256;

std::string KeepKey(std::string_view sql, std::span<const Value> args,
                    std::span<const ValueKind> columns) {
  std::string key;
  key.reserve(sql.size() + args.size() + columns.size() + 2);
  key.append(sql);
  key += '\0';
  for (const Value& v : args) key += static_cast<char>('0' + static_cast<int>(v.kind));
  key += '\0';
  for (ValueKind kind : columns) key += static_cast<char>('0' + static_cast<int>(kind));
  return key;
}

// A statement ready to run on a leased connection with `args` bound and
// `columns` read into its Intos: on SQLite one the connection keeps (made on
// first use), else a fresh one. Once the caller is done, a kept statement is
// reset, so that it holds no read snapshot of the file between uses; one
// whose run failed is dropped.
class Prepared {
 public:
  Prepared(Pool::Lease& lease, Dialect dialect, std::string_view sql, std::span<const Value> args,
           std::span<const ValueKind> columns) {
    if (dialect == Dialect::kSqlite) {
      std::shared_ptr<void>& attachment = lease.attachment();
      if (!attachment) attachment = std::make_shared<KeptStatements>();
      kept_ = static_cast<KeptStatements*>(attachment.get());
      key_ = KeepKey(sql, args, columns);
      if (auto found = kept_->by_key.find(key_); found != kept_->by_key.end()) {
        statement_ = found->second.get();
        statement_->binds.Load(args);
        return;
      }
    }
    auto made = std::make_unique<Statement>(lease.session());
    made->binds.Attach(made->st, args);
    made->intos.Attach(made->st, columns);
    Prepare(made->st, sql);
    statement_ = made.get();
    if (kept_ != nullptr && kept_->by_key.size() < kMaxKeptStatements) {
      kept_->by_key.emplace(key_, std::move(made));
    } else {
      kept_ = nullptr;
      own_ = std::move(made);
    }
  }
  ~Prepared() {
    if (kept_ == nullptr) return;
    auto* backend = static_cast<soci::sqlite3_statement_backend*>(statement_->st.get_backend());
    if (backend->stmt_ != nullptr) sqlite_api::sqlite3_reset(backend->stmt_);
    if (failed_) kept_->by_key.erase(key_);
  }
  Prepared(const Prepared&) = delete;
  Prepared& operator=(const Prepared&) = delete;

  soci::statement& st() { return statement_->st; }
  Intos& intos() { return statement_->intos; }
  void Failed() { failed_ = true; }

 private:
  KeptStatements* kept_ = nullptr;
  std::string key_;
  Statement* statement_ = nullptr;
  std::unique_ptr<Statement> own_;
  bool failed_ = false;
};

// The transaction a thread runs on a store: every statement the thread
// sends to that store meanwhile goes to the transaction's connection.
struct OpenTransaction {
  Store::Impl* impl = nullptr;
  Pool::Lease* lease = nullptr;
  // MySQL chose the transaction as a deadlock victim and rolled it back.
  bool deadlock = false;
};
thread_local OpenTransaction* t_transaction = nullptr;

OpenTransaction* TransactionOn(Store::Impl& impl) {
  return t_transaction != nullptr && t_transaction->impl == &impl ? t_transaction : nullptr;
}

// Runs fn(lease, rows) on a leased connection (the thread's transaction's,
// when it has one on this store), turning exceptions into error values and
// logging the statement as the verbosity asks. A SQLite write outside a
// transaction first waits its turn in the store's write queue.
template <class T, class Fn>
Result<T> Run(Store::Impl& impl, std::string_view sql, std::span<const Value> args, bool write,
              Fn&& fn) {
  const bool verbose = log::V(5);
  const auto start = Clock::now();
  OpenTransaction* transaction = TransactionOn(impl);
  std::optional<WriteQueue::Turn> turn;
  std::optional<Pool::Lease> own;
  Pool::Lease* lease = nullptr;
  if (transaction != nullptr) {
    lease = transaction->lease;
  } else {
    if (write && impl.dialect == Dialect::kSqlite) turn.emplace(impl.writes, true);
    auto acquired = impl.pool.Acquire();
    if (!acquired) return ErrorOf(acquired);
    own.emplace(std::move(*acquired));
    lease = &*own;
  }
  std::string error;
  for (int attempt = 1;; ++attempt) {
    try {
      long long rows = 0;
      T result = fn(*lease, rows);
      if (verbose) LogStatement(impl.dialect, sql, args, start, rows, nullptr);
      return result;
    } catch (const soci::mysql_soci_error& e) {
      error = ErrorText(e);
      // The victim of a deadlock was rolled back whole: running the one
      // statement again is safe, and lets concurrent writers all finish.
      // Inside a transaction the whole transaction was rolled back, and it
      // is the transaction that runs again.
      const bool victim = e.err_num_ == kMysqlDeadlock || e.err_num_ == kMysqlAutoIncrementDeadlock;
      if (victim && transaction != nullptr) transaction->deadlock = true;
      if (victim && transaction == nullptr && attempt < kDeadlockAttempts) {
        PauseBeforeRetry(attempt);
        continue;
      }
    } catch (const std::exception& e) {
      error = ErrorText(e);
    }
    break;
  }
  if (impl.dialect == Dialect::kMysql) {
    // A lost server connection is dropped rather than lent out again.
    bool connected = false;
    try {
      connected = lease->session().is_connected();
    } catch (const std::exception&) {
    }
    if (!connected) lease->MarkBroken();
  }
  if (verbose || impl.dialect == Dialect::kSqlite) {
    LogStatement(impl.dialect, sql, args, start, 0, &error);
  }
  return std::unexpected(std::move(error));
}

// Runs a statement that is not the caller's (BEGIN, COMMIT, ROLLBACK); a
// connection on which one fails is not lent out again.
Outcome RunControl(Pool::Lease& lease, const char* sql) {
  try {
    lease.session() << sql;
    return {};
  } catch (const std::exception& e) {
    lease.MarkBroken();
    return std::unexpected(ErrorText(e));
  }
}

sqlite_api::sqlite3* NativeSqlite(soci::session& s) {
  return static_cast<soci::sqlite3_session_backend*>(s.get_backend())->conn_;
}

void RunPragma(sqlite_api::sqlite3* conn, const char* sql) {
  // The pragmas' results are not checked: a store that refuses one still
  // works, only slower or with a shorter wait for locks.
  sqlite_api::sqlite3_exec(conn, sql, nullptr, nullptr, nullptr);
}

// SQLite counts every allocation of every connection under one mutex for
// statistics this program never reads. And each connection would take 20
// pages (about 85 KiB) for its page cache in one block on first use, held
// until it closes, whether it ever reads that many: with a dozen files and
// their pooled connections that is over a megabyte of an idle server's
// memory; without the block, pages are allocated as they are read. The
// settings must come before the library's first use, so they are made
// once, before the first connection.
void ConfigureSqliteMemory() {
  static std::once_flag once;
  std::call_once(once, [] {
    sqlite_api::sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    sqlite_api::sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
  });
}

// Creates the file with mode 0600 when missing and narrows the mode of an
// existing one, so that the store's data is readable by its owner only.
Outcome PrepareSqliteFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    return std::unexpected(fmt::format("open {} failed: {}", path, std::strerror(errno)));
  }
  const int rc = ::fchmod(fd, 0600);
  const int err = errno;
  ::close(fd);
  if (rc != 0) {
    return std::unexpected(fmt::format("chmod {} failed: {}", path, std::strerror(err)));
  }
  return {};
}

}  // namespace

Store::Store(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Store::~Store() = default;

Dialect Store::dialect() const { return impl_->dialect; }

Result<std::shared_ptr<Store>> Store::OpenSqlite(const std::string& path, PoolLimits limits) {
  if (path.find('"') != std::string::npos) {
    return std::unexpected(fmt::format(
        "connect sqlite file failed, the path {} holds a double quote, which is not supported",
        path));
  }
  if (auto prepared = PrepareSqliteFile(path); !prepared) {
    return std::unexpected("connect sqlite file failed, " + prepared.error());
  }
  ConfigureSqliteMemory();
  const std::string connect = SqliteConnectString(path);
  auto opener = [connect](soci::session& s) {
    s.open(soci::sqlite3, connect);
    sqlite_api::sqlite3* conn = NativeSqlite(s);
    RunPragma(conn, "PRAGMA journal_mode=WAL;");
    RunPragma(conn, "PRAGMA busy_timeout=10000;");
  };
  auto impl = std::make_unique<Impl>(Dialect::kSqlite, limits, opener);
  impl->changes.SetPath(path);
  {
    auto lease = impl->pool.Acquire();
    if (!lease) return std::unexpected("connect sqlite file failed, " + lease.error());
    try {
      soci::session& s = lease->session();
      int one = 0;
      s << "SELECT 1", soci::into(one);
      RunPragma(NativeSqlite(s), "PRAGMA wal_checkpoint(TRUNCATE);");
    } catch (const std::exception& e) {
      lease->MarkBroken();
      return std::unexpected("ping sqlite file failed, " + ErrorText(e));
    }
  }
  return std::shared_ptr<Store>(new Store(std::move(impl)));
}

Result<std::shared_ptr<Store>> Store::OpenMysql(const MysqlTarget& target, PoolLimits limits) {
  auto backend = MysqlBackend();
  if (!backend) return std::unexpected("connect mysql database failed, " + backend.error().text());
  const std::string connect = MysqlConnectString(target);
  auto opener = [connect, factory = *backend](soci::session& s) {
    s.open(*factory, connect);
    // The server's default, set here so that a server configured otherwise
    // cannot turn the one-statement check-and-insert into a plain read.
    s << "SET SESSION TRANSACTION ISOLATION LEVEL REPEATABLE READ";
  };
  auto impl = std::make_unique<Impl>(Dialect::kMysql, limits, opener);
  {
    auto lease = impl->pool.Acquire();
    if (!lease) return std::unexpected("connect mysql database failed, " + lease.error());
    try {
      int one = 0;
      lease->session() << "SELECT 1", soci::into(one);
    } catch (const std::exception& e) {
      lease->MarkBroken();
      return std::unexpected("ping mysql database failed, " + ErrorText(e));
    }
  }
  return std::shared_ptr<Store>(new Store(std::move(impl)));
}

Result<int64_t> Store::Exec(std::string_view sql, std::span<const Value> args) {
  return Run<int64_t>(*impl_, sql, args, true, [&](Pool::Lease& lease, long long& rows) -> int64_t {
    Prepared prepared(lease, impl_->dialect, sql, args, {});
    try {
      prepared.st().execute(true);
      rows = prepared.st().get_affected_rows();
    } catch (...) {
      prepared.Failed();
      throw;
    }
    return rows;
  });
}

Result<int64_t> Store::Insert(std::string_view sql, std::span<const Value> args,
                              std::string_view table) {
  return Run<int64_t>(*impl_, sql, args, true, [&](Pool::Lease& lease, long long& rows) -> int64_t {
    {
      Prepared prepared(lease, impl_->dialect, sql, args, {});
      try {
        prepared.st().execute(true);
        rows = prepared.st().get_affected_rows();
      } catch (...) {
        prepared.Failed();
        throw;
      }
    }
    if (rows == 0) return 0;
    long long id = 0;
    if (!lease.session().get_last_insert_id(std::string(table), id)) {
      throw soci::soci_error("the store gave no id for the new row");
    }
    return id;
  });
}

Result<std::size_t> Store::Query(std::string_view sql, std::span<const Value> args,
                                 std::span<const ValueKind> columns, const RowFn& on_row) {
  // An error of on_row is not a store failure: it is carried out separately.
  std::string callback_error;
  auto result = Run<std::size_t>(*impl_, sql, args, false,
                                 [&](Pool::Lease& lease, long long& rows) -> std::size_t {
                                   Prepared prepared(lease, impl_->dialect, sql, args, columns);
                                   std::vector<Value> row(columns.size());
                                   std::size_t count = 0;
                                   try {
                                     if (prepared.st().execute(true)) {
                                       do {
                                         prepared.intos().Take(columns, row);
                                         ++count;
                                         if (auto taken = on_row(row); !taken) {
                                           callback_error = std::move(taken.error());
                                           break;
                                         }
                                       } while (prepared.st().fetch());
                                     }
                                   } catch (...) {
                                     prepared.Failed();
                                     throw;
                                   }
                                   rows = static_cast<long long>(count);
                                   return count;
                                 });
  if (!result) return result;
  if (!callback_error.empty()) return std::unexpected(std::move(callback_error));
  return result;
}

Outcome Store::Transaction(const std::function<Outcome()>& fn) {
  Impl& impl = *impl_;
  if (TransactionOn(impl) != nullptr) return fn();
  const char* begin = impl.dialect == Dialect::kSqlite ? "BEGIN IMMEDIATE" : "START TRANSACTION";
  for (int attempt = 1;; ++attempt) {
    WriteQueue::Turn turn(impl.writes, impl.dialect == Dialect::kSqlite);
    auto lease = impl.pool.Acquire();
    if (!lease) return ErrorOf(lease);
    if (auto began = RunControl(*lease, begin); !began) return began;
    OpenTransaction transaction{.impl = &impl, .lease = &*lease};
    OpenTransaction* outer = std::exchange(t_transaction, &transaction);
    Outcome done = fn();
    t_transaction = outer;
    if (done) {
      done = RunControl(*lease, "COMMIT");
      if (done) return done;
    }
    // Whatever fn wrote is undone; a connection that cannot roll back is
    // dropped, which rolls back too.
    (void)RunControl(*lease, "ROLLBACK");
    if (!transaction.deadlock || attempt >= kDeadlockAttempts) return done;
    PauseBeforeRetry(attempt);
  }
}

Result<std::optional<uint64_t>> Store::ChangeCount() {
  if (impl_->dialect != Dialect::kSqlite) return std::optional<uint64_t>();
  if (impl_->pool.closed()) return std::unexpected(std::string("database is closed"));
  auto count = impl_->changes.Read();
  if (!count) return ErrorOf(count);
  return std::optional<uint64_t>(*count);
}

bool Store::InTransaction() const { return TransactionOn(*impl_) != nullptr; }

void Store::Close() {
  impl_->pool.CloseAll();
  impl_->changes.Close();
}

bool Store::closed() const { return impl_->pool.closed(); }

}  // namespace quellith::db
