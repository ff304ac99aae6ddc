// Node table speed against the raw sqlite3 C API, in the same run and on the
// same file:
//   - listing 10,000 node rows with a label condition into DBNodeInfo
//     records (table code vs the same SELECT stepped by hand);
//   - single-row create-or-update of an existing node (table code vs the
//     same lookup and UPDATE with statements prepared once).
// Ratios: BM_ListNodesTable / BM_ListNodesRawSqlite and
// BM_CreateOrUpdateTable / BM_CreateOrUpdateRawSqlite.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "pkg/api/v1/types.h"
#include "pkg/database/all/all_tables.h"
#include "pkg/database/nodes/nodes.h"
#include "util/db/registry.h"
#include "util/log/log.h"

namespace {

using quellith::database::DBNodeInfo;
using quellith::database::Nodes;
namespace db = quellith::db;
namespace v1 = quellith::v1;

constexpr int kRows = 10'000;

std::string Ip(int i) {
  return "10." + std::to_string(i / 65536 % 256) + "." + std::to_string(i / 256 % 256) + "." +
         std::to_string(i % 256);
}

DBNodeInfo SampleNode(int i) {
  DBNodeInfo node;
  node.IP = Ip(i);
  node.NodeType = "server";
  node.ResourceVersion = 1700000000000 + i;
  node.Models = R"(["llama-7b","resnet50","whisper-small"])";
  std::string devices;
  std::string utils;
  for (int d = 0; d < 8; ++d) {
    if (d > 0) {
      devices += ",";
      utils += ",";
    }
    devices += R"({"type":"gpu","factory":"nvidia","core":"1000","deviceMemory":"80Gi"})";
    utils += R"({"type":"gpu","factory":"nvidia","uuid":"GPU-)" + std::to_string(i * 8 + d) +
             R"(","coreUtil":37,"memUtil":52})";
  }
  node.Capacity = R"({"cpu":"64","memory":"512Gi","storage":"2Ti","devices":[)" + devices + "]}";
  node.Reserved = R"({"cpu":"2","memory":"8Gi"})";
  node.Available = R"({"cpu":")" + std::to_string(i % 64) +
                   R"(","memory":"256Gi","storage":"1Ti","devices":[)" + devices + "]}";
  node.Utilization = R"({"cpuUtil":41.5,"memUtil":63.25,"devicesUtil":[)" + utils + "]}";
  node.Status = "Ready";
  node.Reason = "";
  node.Labels = R"({"cpu.duzed-quellith.io/arch":"arm64","duzed-quellith.io/host-name":"node-)" +
                std::to_string(i) + R"(","duzed-quellith.io/node-ip":")" + *node.IP +
                R"(","duzed-quellith.io/node-type":"server","pool":"prod"})";
  node.Taints = "{}";
  node.Message = "collected by agent";
  return node;
}

sqlite3* OpenRawFile(const std::string& path) {
  sqlite3* conn = nullptr;
  if (sqlite3_open_v2(path.c_str(), &conn, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    quellith::log::Fatal("open {} failed", path);
  }
  sqlite3_busy_timeout(conn, 10000);
  return conn;
}

// One SQLite store with kRows node rows, made once for the whole run.
struct Store {
  std::string dir;
  std::string nodes_file;

  Store() {
    char pattern[] = "/tmp/quellith-bench-XXXXXX";
    dir = ::mkdtemp(pattern);
    v1::Database settings;
    settings.Driver = "sqlite";
    settings.Directory = dir;
    if (auto opened = db::InitDB(settings, quellith::database::AllCollections()); !opened)
      quellith::log::Fatal("{}", opened.error());
    if (auto made = Nodes().CreateTable(); !made) quellith::log::Fatal("{}", made.error());
    nodes_file = db::SqlitePath(dir, "nodes");
    // The table code writes one row per statement, each synced to disk; the
    // fixture rows go in one transaction of the same INSERT.
    sqlite3* conn = OpenRawFile(nodes_file);
    sqlite3_exec(conn, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(conn,
                       "INSERT INTO `resource_nodes` (`ip`, `node_type`, `resource_version`, "
                       "`models`, `capacity`, `reserved`, `available`, `utilization`, `status`, "
                       "`reason`, `labels`, `taints`, `message`, `created_at`, `updated_at`) "
                       "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                       -1, &st, nullptr);
    const std::string now = v1::Time::Now().SortableUtc();
    for (int i = 0; i < kRows; ++i) {
      const DBNodeInfo n = SampleNode(i);
      int col = 0;
      for (const auto* text : {&n.IP, &n.NodeType}) {
        sqlite3_bind_text(st, ++col, (*text)->c_str(), -1, SQLITE_TRANSIENT);
      }
      sqlite3_bind_int64(st, ++col, *n.ResourceVersion);
      for (const auto* text : {&n.Models, &n.Capacity, &n.Reserved, &n.Available, &n.Utilization,
                               &n.Status, &n.Reason, &n.Labels, &n.Taints, &n.Message}) {
        sqlite3_bind_text(st, ++col, (*text)->c_str(), -1, SQLITE_TRANSIENT);
      }
      sqlite3_bind_text(st, ++col, now.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(st, ++col, now.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(st) != SQLITE_DONE) quellith::log::Fatal("{}", sqlite3_errmsg(conn));
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_exec(conn, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(conn);
  }
  ~Store() {
    db::CloseDB();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

Store& TheStore() {
  static Store store;
  return store;
}

sqlite3* OpenRaw() { return OpenRawFile(TheStore().nodes_file); }

std::optional<std::string> Text(sqlite3_stmt* st, int col) {
  if (sqlite3_column_type(st, col) == SQLITE_NULL) return std::nullopt;
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
  return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(st, col)));
}

v1::Time TimeOf(sqlite3_stmt* st, int col) {
  auto text = Text(st, col);
  if (!text) return v1::Time();
  return v1::Time::ParseSortableUtc(*text).value_or(v1::Time());
}

constexpr const char* kListSql =
    "SELECT `id`, `ip`, `node_type`, `resource_version`, `models`, `capacity`, `reserved`, "
    "`available`, `utilization`, `status`, `reason`, `labels`, `taints`, `message`, "
    "`created_at`, `updated_at`, `deleted_at` FROM `resource_nodes` "
    "WHERE `deleted_at` IS NULL AND (`labels` LIKE ?) ORDER BY `available` DESC, `id` ASC";

void BM_ListNodesTable(benchmark::State& state) {
  TheStore();
  const db::Conditions conditions = {{"labels", std::vector<std::string>{"pool=prod"}}};
  for (auto _ : state) {
    auto rows = Nodes().Get(conditions);
    if (!rows || rows->size() != kRows) state.SkipWithError("listing failed");
    benchmark::DoNotOptimize(rows);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_ListNodesRawSqlite(benchmark::State& state) {
  TheStore();
  sqlite3* conn = OpenRaw();
  const std::string pattern = R"(%"pool":"prod"%)";
  for (auto _ : state) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(conn, kListSql, -1, &st, nullptr);
    sqlite3_bind_text(st, 1, pattern.c_str(), static_cast<int>(pattern.size()), SQLITE_STATIC);
    std::vector<DBNodeInfo> rows;
    while (sqlite3_step(st) == SQLITE_ROW) {
      DBNodeInfo r;
      r.ID = static_cast<uint64_t>(sqlite3_column_int64(st, 0));
      r.IP = Text(st, 1);
      r.NodeType = Text(st, 2);
      if (sqlite3_column_type(st, 3) != SQLITE_NULL)
        r.ResourceVersion = sqlite3_column_int64(st, 3);
      r.Models = Text(st, 4);
      r.Capacity = Text(st, 5);
      r.Reserved = Text(st, 6);
      r.Available = Text(st, 7);
      r.Utilization = Text(st, 8);
      r.Status = Text(st, 9);
      r.Reason = Text(st, 10);
      r.Labels = Text(st, 11);
      r.Taints = Text(st, 12);
      r.Message = Text(st, 13);
      r.Model.CreatedAt = TimeOf(st, 14);
      r.Model.UpdatedAt = TimeOf(st, 15);
      if (sqlite3_column_type(st, 16) != SQLITE_NULL) r.Model.DeletedAt = TimeOf(st, 16);
      rows.push_back(std::move(r));
    }
    sqlite3_finalize(st);
    if (rows.size() != kRows) state.SkipWithError("listing failed");
    benchmark::DoNotOptimize(rows);
  }
  sqlite3_close(conn);
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_CreateOrUpdateTable(benchmark::State& state) {
  TheStore();
  int i = 0;
  for (auto _ : state) {
    DBNodeInfo node;
    node.IP = Ip(i % kRows);
    node.NodeType = "server";
    node.ResourceVersion = 1800000000000 + i;
    node.Available = R"({"cpu":")" + std::to_string(i % 64) + R"("})";
    node.Status = "Ready";
    if (auto stored = Nodes().CreateOrUpdate(node); !stored) state.SkipWithError("update failed");
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_CreateOrUpdateRawSqlite(benchmark::State& state) {
  TheStore();
  sqlite3* conn = OpenRaw();
  sqlite3_stmt* find = nullptr;
  sqlite3_stmt* update = nullptr;
  sqlite3_prepare_v2(conn,
                     "SELECT `id`, `ip`, `node_type`, `resource_version`, `models`, `capacity`, "
                     "`reserved`, `available`, `utilization`, `status`, `reason`, `labels`, "
                     "`taints`, `message`, `created_at`, `updated_at`, `deleted_at` "
                     "FROM `resource_nodes` WHERE `deleted_at` IS NULL AND (`ip` = ?) AND "
                     "(`node_type` = ?) ORDER BY `id` ASC LIMIT 1",
                     -1, &find, nullptr);
  sqlite3_prepare_v2(conn,
                     "UPDATE `resource_nodes` SET `ip` = ?, `node_type` = ?, "
                     "`resource_version` = ?, `available` = ?, `status` = ?, `updated_at` = ? "
                     "WHERE `deleted_at` IS NULL AND (`id` = ?)",
                     -1, &update, nullptr);
  int i = 0;
  for (auto _ : state) {
    const std::string ip = Ip(i % kRows);
    const std::string available = R"({"cpu":")" + std::to_string(i % 64) + R"("})";
    sqlite3_bind_text(find, 1, ip.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(find, 2, "server", -1, SQLITE_STATIC);
    int64_t id = 0;
    if (sqlite3_step(find) == SQLITE_ROW) id = sqlite3_column_int64(find, 0);
    sqlite3_reset(find);
    const std::string now = v1::Time::Now().SortableUtc();
    sqlite3_bind_text(update, 1, ip.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(update, 2, "server", -1, SQLITE_STATIC);
    sqlite3_bind_int64(update, 3, 1800000000000 + i);
    sqlite3_bind_text(update, 4, available.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(update, 5, "Ready", -1, SQLITE_STATIC);
    sqlite3_bind_text(update, 6, now.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int64(update, 7, id);
    if (id == 0 || sqlite3_step(update) != SQLITE_DONE) state.SkipWithError("update failed");
    sqlite3_reset(update);
    ++i;
  }
  sqlite3_finalize(find);
  sqlite3_finalize(update);
  sqlite3_close(conn);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_ListNodesTable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListNodesRawSqlite)->Unit(benchmark::kMillisecond);
// The same number of writes for both, so that both pay for the same growth
// and checkpoints of the write-ahead log.
BENCHMARK(BM_CreateOrUpdateTable)->Unit(benchmark::kMicrosecond)->Iterations(3000);
BENCHMARK(BM_CreateOrUpdateRawSqlite)->Unit(benchmark::kMicrosecond)->Iterations(3000);

}  // namespace
