#include "util/db/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <soci/mysql/soci-mysql.h>
#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "util/db/connect_string.h"
#include "util/db/pool.h"
#include "util/db/statement_log.h"
#include "util/log/log.h"

namespace quellith::db {

struct Store::Impl {
  Impl(Dialect d, PoolLimits limits, Pool::Opener opener)
      : dialect(d), pool(limits, std::move(opener)) {}
  Dialect dialect;
  Pool pool;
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

// The bound parameters of one statement. SOCI keeps references to these
// until the statement has run.
struct Binds {
  std::vector<soci::indicator> inds;
  std::vector<long long> ints;

  void Attach(soci::statement& st, std::span<const Value> args) {
    static const std::string kNullText;
    inds.assign(args.size(), soci::i_ok);
    ints.assign(args.size(), 0);
    for (std::size_t i = 0; i < args.size(); ++i) {
      const Value& v = args[i];
      switch (v.kind) {
        case ValueKind::kNull:
          inds[i] = soci::i_null;
          st.exchange(soci::use(kNullText, inds[i]));
          break;
        case ValueKind::kInt:
          ints[i] = v.i;
          st.exchange(soci::use(ints[i], inds[i]));
          break;
        case ValueKind::kReal:
          st.exchange(soci::use(v.d, inds[i]));
          break;
        case ValueKind::kText:
          st.exchange(soci::use(v.s, inds[i]));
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

// Runs fn(session) on a leased connection, turning exceptions into error
// values and logging the statement as the verbosity asks.
template <class T, class Fn>
Result<T> Run(Store::Impl& impl, std::string_view sql, std::span<const Value> args, Fn&& fn) {
  const bool verbose = log::V(5);
  const auto start = Clock::now();
  auto lease = impl.pool.Acquire();
  if (!lease) return ErrorOf(lease);
  std::string error;
  for (int attempt = 1;; ++attempt) {
    try {
      long long rows = 0;
      T result = fn(lease->session(), rows);
      if (verbose) LogStatement(impl.dialect, sql, args, start, rows, nullptr);
      return result;
    } catch (const soci::mysql_soci_error& e) {
      error = ErrorText(e);
      // The victim of a deadlock was rolled back whole: running the one
      // statement again is safe, and lets concurrent writers all finish.
      const bool victim = e.err_num_ == kMysqlDeadlock || e.err_num_ == kMysqlAutoIncrementDeadlock;
      if (victim && attempt < kDeadlockAttempts) {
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

sqlite_api::sqlite3* NativeSqlite(soci::session& s) {
  return static_cast<soci::sqlite3_session_backend*>(s.get_backend())->conn_;
}

void RunPragma(sqlite_api::sqlite3* conn, const char* sql) {
  // The pragmas' results are not checked: a store that refuses one still
  // works, only slower or with a shorter wait for locks.
  sqlite_api::sqlite3_exec(conn, sql, nullptr, nullptr, nullptr);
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
  const std::string connect = SqliteConnectString(path);
  auto opener = [connect](soci::session& s) {
    s.open(soci::sqlite3, connect);
    sqlite_api::sqlite3* conn = NativeSqlite(s);
    RunPragma(conn, "PRAGMA journal_mode=WAL;");
    RunPragma(conn, "PRAGMA busy_timeout=10000;");
  };
  auto impl = std::make_unique<Impl>(Dialect::kSqlite, limits, opener);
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
  const std::string connect = MysqlConnectString(target);
  auto opener = [connect](soci::session& s) {
    s.open(soci::mysql, connect);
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
  return Run<int64_t>(*impl_, sql, args, [&](soci::session& s, long long& rows) -> int64_t {
    soci::statement st(s);
    Binds binds;
    binds.Attach(st, args);
    Prepare(st, sql);
    st.execute(true);
    rows = st.get_affected_rows();
    return rows;
  });
}

Result<int64_t> Store::Insert(std::string_view sql, std::span<const Value> args,
                              std::string_view table) {
  return Run<int64_t>(*impl_, sql, args, [&](soci::session& s, long long& rows) -> int64_t {
    soci::statement st(s);
    Binds binds;
    binds.Attach(st, args);
    Prepare(st, sql);
    st.execute(true);
    rows = st.get_affected_rows();
    if (rows == 0) return 0;
    long long id = 0;
    if (!s.get_last_insert_id(std::string(table), id)) {
      throw soci::soci_error("the store gave no id for the new row");
    }
    return id;
  });
}

Result<std::size_t> Store::Query(std::string_view sql, std::span<const Value> args,
                                 std::span<const ValueKind> columns, const RowFn& on_row) {
  // An error of on_row is not a store failure: it is carried out separately.
  std::string callback_error;
  auto result =
      Run<std::size_t>(*impl_, sql, args, [&](soci::session& s, long long& rows) -> std::size_t {
        soci::statement st(s);
        Binds binds;
        binds.Attach(st, args);
        Intos intos;
        intos.Attach(st, columns);
        Prepare(st, sql);
        std::vector<Value> row(columns.size());
        std::size_t count = 0;
        if (st.execute(true)) {
          do {
            intos.Take(columns, row);
            ++count;
            if (auto taken = on_row(row); !taken) {
              callback_error = std::move(taken.error());
              break;
            }
          } while (st.fetch());
        }
        rows = static_cast<long long>(count);
        return count;
      });
  if (!result) return result;
  if (!callback_error.empty()) return std::unexpected(std::move(callback_error));
  return result;
}

void Store::Close() { impl_->pool.CloseAll(); }

bool Store::closed() const { return impl_->pool.closed(); }

}  // namespace quellith::db
