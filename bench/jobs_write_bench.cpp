// Job writes through the job service, on SQLite and, when the test MariaDB
// is named in the environment (scripts/mariadb-test-server.sh), on MySQL:
//   - one sync of 3,000 new rows, then the same 3,000 rows changed; on
//     MySQL against the server's floor in the same run: the same rows
//     inserted into an empty table by bare multi-row INSERTs;
//   - 32 writers creating 50 jobs each at once: throughput and latency
//     percentiles of one create, against the same count of creates run one
//     at a time in the same run (the store without contention);
//   - the same 32 writers, each a user of its own, creating through the
//     per-user bound on pending jobs, with the table holding 100 jobs and
//     then 100,000 (each writer holding 900 pending jobs, so that every
//     count reads close to the bound), against unbounded creates into the
//     same table in the same run.
// Prints one line per store and figure.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "pkg/api/v1/types.h"
#include "pkg/apiserver/handler/resources/jobs_server.h"
#include "pkg/database/all/all_tables.h"
#include "pkg/database/jobs/jobs.h"
#include "util/db/registry.h"
#include "util/db/store.h"
#include "util/log/log.h"

namespace {

namespace ql = quellith;
using Clock = std::chrono::steady_clock;

constexpr int kSyncRows = 3000;
constexpr int kWriters = 32;
constexpr int kCreatesEach = 50;

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? "" : value;
}

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

ql::database::DBJobInfo SyncRow(int i, int round) {
  ql::database::DBJobInfo row;
  row.Name = "sync-job-" + std::to_string(i);
  row.ResourceVersion = 1700000000000 + round;
  row.Models = "llama-7b";
  row.Requests = R"({"cpu":")" + std::to_string(1 + round) + R"(","memory":"8Gi"})";
  row.Restrictions = "[]";
  row.Status = ql::v1::kJobPending;
  row.Labels = R"({"pool":"prod"})";
  return row;
}

ql::v1::Job NewJob(const std::string& name) {
  ql::v1::Job job;
  job.ObjectMeta.Name = name;
  return job;
}

void Percentiles(const char* store, const char* what, std::vector<double> ms, double seconds) {
  std::sort(ms.begin(), ms.end());
  auto at = [&ms](double q) {
    return ms.empty() ? 0.0 : ms[std::min(ms.size() - 1, static_cast<size_t>(q * ms.size()))];
  };
  std::printf("%s: %s: %zu creates, %.0f per s, p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", store,
              what, ms.size(), static_cast<double>(ms.size()) / seconds, at(0.5), at(0.99),
              ms.empty() ? 0.0 : ms.back());
}

// The store's own floor for the sync on MySQL: the synced rows copied into
// an empty table of the same shape by bare multi-row INSERTs of 200 rows
// with bound values, in one transaction.
void MysqlInsertFloor() {
  auto db = ql::db::GetDB("jobs");
  if (db == nullptr) return;
  const char* columns =
      "`name`, `resource_version`, `models`, `requests`, `restrictions`, `status`, `labels`, "
      "`created_at`, `updated_at`";
  constexpr int kColumns = 9;
  std::vector<ql::db::ValueKind> kinds(kColumns, ql::db::ValueKind::kText);
  kinds[1] = ql::db::ValueKind::kInt;
  std::vector<ql::db::Value> values;
  auto read =
      db->Query(fmt::format("SELECT {} FROM `resource_jobs` WHERE `name` LIKE 'sync-%'", columns),
                {}, kinds, [&](std::span<ql::db::Value> row) -> ql::Outcome {
                  for (auto& v : row) values.push_back(std::move(v));
                  return {};
                });
  if (!read || !db->Exec("DROP TABLE IF EXISTS `jobs_floor`") ||
      !db->Exec("CREATE TABLE `jobs_floor` LIKE `resource_jobs`")) {
    std::printf("mysql: insert floor: could not prepare\n");
    return;
  }
  const std::size_t rows = values.size() / kColumns;
  const auto start = Clock::now();
  auto done = db->Transaction([&]() -> ql::Outcome {
    for (std::size_t first = 0; first < rows; first += 200) {
      const std::size_t n = std::min<std::size_t>(200, rows - first);
      std::string sql = fmt::format("INSERT INTO `jobs_floor` ({}) VALUES ", columns);
      for (std::size_t r = 0; r < n; ++r)
        sql += r == 0 ? "(?,?,?,?,?,?,?,?,?)" : ",(?,?,?,?,?,?,?,?,?)";
      auto batch = std::span(values).subspan(first * kColumns, n * kColumns);
      if (auto inserted = db->Exec(sql, batch); !inserted) return ql::ErrorOf(inserted);
    }
    return {};
  });
  std::printf("mysql: insert floor, %zu rows by bare multi-row INSERTs: %.0f ms (%s)\n", rows,
              MsSince(start), done ? "inserted" : done.error().c_str());
  (void)db->Exec("DROP TABLE IF EXISTS `jobs_floor`");
}

constexpr int kMaxPendingEach = 1000;

std::string WriterName(int w) { return "writer-" + std::to_string(w); }

// Fills the emptied table with `rows` jobs: `held_each` pending jobs of each
// writer and, for the rest, placed jobs of 100 other users, as the leader's
// sync brings them.
bool Fill(const ql::resources::JobsAPIServer& jobs, int rows, int held_each) {
  if (!jobs.Clear()) return false;
  std::vector<ql::database::DBJobInfo> batch;
  auto flush = [&]() {
    auto synced = jobs.Sync(std::move(batch));
    batch.clear();
    return synced.has_value();
  };
  for (int i = 0; i < rows; ++i) {
    const bool held = i < held_each * kWriters;
    ql::database::DBJobInfo row = SyncRow(i, 0);
    row.Name = "filled-" + std::to_string(i);
    row.Creator = held ? WriterName(i % kWriters) : "other-" + std::to_string(i % 100);
    row.Status = held ? ql::v1::kJobPending : ql::v1::kJobRunning;
    batch.push_back(std::move(row));
    if (batch.size() == 5000 && !flush()) return false;
  }
  return batch.empty() || flush();
}

// 32 writers at once, 50 creates each; `bounded`: each writer a user of its
// own, through the per-user bound.
void Writers(const char* store, const ql::resources::JobsAPIServer& jobs, const std::string& what,
             const std::string& prefix, bool bounded) {
  std::vector<std::vector<double>> each(kWriters);
  std::vector<std::thread> writers;
  const auto start = Clock::now();
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([w, &each, &jobs, &prefix, store, bounded] {
      for (int i = 0; i < kCreatesEach; ++i) {
        const auto before = Clock::now();
        const ql::v1::Job job = NewJob(prefix + "w" + std::to_string(w) + "-" + std::to_string(i));
        auto created =
            bounded ? jobs.CreateFor(job, WriterName(w), kMaxPendingEach) : jobs.Create(&job);
        if (!created) std::printf("%s: a create failed: %s\n", store, created.error().c_str());
        each[w].push_back(MsSince(before));
      }
    });
  }
  for (auto& writer : writers) writer.join();
  const double seconds = MsSince(start) / 1000;
  std::vector<double> all;
  for (auto& one : each) all.insert(all.end(), one.begin(), one.end());
  Percentiles(store, what.c_str(), all, seconds);
}

// The bounded creates at a small and a large table, each beside unbounded
// creates into the same table.
void RunBounded(const char* store, const ql::resources::JobsAPIServer& jobs) {
  struct Size {
    int rows;
    int held_each;
  };
  for (const Size size : {Size{100, 0}, Size{100000, 900}}) {
    const auto start = Clock::now();
    if (!Fill(jobs, size.rows, size.held_each)) {
      std::printf("%s: filling %d rows failed\n", store, size.rows);
      return;
    }
    std::printf("%s: table filled with %d jobs in %.0f ms\n", store, size.rows, MsSince(start));
    const std::string at = std::to_string(size.rows) + " jobs";
    Writers(store, jobs, "32 writers, unbounded, at " + at, "free-", false);
    Writers(store, jobs, "32 writers through the per-user bound, at " + at, "bound-", true);
  }
}

void Run(const char* store) {
  const ql::resources::JobsAPIServer jobs;
  for (int round = 0; round < 2; ++round) {
    std::vector<ql::database::DBJobInfo> rows;
    for (int i = 0; i < kSyncRows; ++i) rows.push_back(SyncRow(i, round));
    const auto start = Clock::now();
    auto synced = jobs.Sync(std::move(rows));
    const double ms = MsSince(start);
    std::printf("%s: sync of %d %s rows: %.0f ms (%s)\n", store, kSyncRows,
                round == 0 ? "new" : "changed", ms, synced ? "synced" : synced.error().c_str());
  }
  if (std::string(store) == "mysql") MysqlInsertFloor();

  std::vector<double> serial;
  const auto serial_start = Clock::now();
  for (int i = 0; i < kCreatesEach * 4; ++i) {
    const auto before = Clock::now();
    const ql::v1::Job job = NewJob("serial-" + std::to_string(i));
    if (!jobs.Create(&job)) std::printf("%s: a create failed\n", store);
    serial.push_back(MsSince(before));
  }
  Percentiles(store, "creates one at a time", serial, MsSince(serial_start) / 1000);

  Writers(store, jobs, "32 writers at once", "", false);
  RunBounded(store, jobs);
}

bool Open(const ql::v1::Database& settings) {
  if (auto opened = ql::db::InitDB(settings, ql::database::AllCollections()); !opened) {
    std::printf("open failed: %s\n", opened.error().c_str());
    return false;
  }
  if (auto created = ql::database::CreateAllTables(); !created) {
    std::printf("tables failed: %s\n", created.error().c_str());
    return false;
  }
  return true;
}

}  // namespace

int main() {
  char pattern[] = "/tmp/quellith-jobs-bench-XXXXXX";
  const std::string dir = ::mkdtemp(pattern);
  ql::v1::Database sqlite;
  sqlite.Driver = "sqlite";
  sqlite.Directory = dir + "/db";
  if (Open(sqlite)) Run("sqlite");
  ql::db::CloseDB();
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);

  if (Env("QUELLITH_TEST_MYSQL_HOST").empty()) {
    std::printf("mysql: skipped, QUELLITH_TEST_MYSQL_HOST is not set\n");
    return 0;
  }
  const std::string name = "quellith_test_bench_" + std::to_string(::getpid());
  ql::db::MysqlTarget target{.host = Env("QUELLITH_TEST_MYSQL_HOST"),
                             .port = std::atoi(Env("QUELLITH_TEST_MYSQL_PORT").c_str()),
                             .user = Env("QUELLITH_TEST_MYSQL_USER"),
                             .password = Env("QUELLITH_TEST_MYSQL_PASSWORD"),
                             .database = ""};
  ql::v1::Database mysql;
  mysql.Driver = "mysql";
  mysql.Host = target.host;
  mysql.Port = target.port;
  mysql.User = target.user;
  mysql.Password = target.password;
  mysql.DbName = name;
  if (Open(mysql)) Run("mysql");
  ql::db::CloseDB();
  if (auto server = ql::db::Store::OpenMysql(target, ql::db::PoolLimits{}); server) {
    (void)(*server)->Exec("DROP DATABASE IF EXISTS `" + name + "`");
    (*server)->Close();
  }
  return 0;
}
