// All twelve tables over both stores: a clear before any table exists, the
// creation of every table (twice: a second start changes nothing), a clear
// that empties every table, and a failing clear that still tries every
// table and reports each failure.
#include "pkg/database/all/all_tables.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test/db/db_fixture.h"
#include "util/db/registry.h"
#include "util/db/store.h"
#include "util/log/log_capture.h"
#include "util/result/result.h"

namespace quellith::database {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

struct Table {
  const char* collection;
  const char* name;
  const char* log_name;  // how the table's messages name it
};

// Every collection with its table, in start-up order.
constexpr Table kTables[] = {
    {"networking-actions", "networking_actions", "networking_actions"},
    {"networking-nodes", "networking_nodes", "networking_nodes"},
    {"nodes", "resource_nodes", "resource_nodes"},
    {"devices", "resource_devices", "resource_devices"},
    {"jobs", "resource_jobs", "resource_jobs"},
    {"tasks", "resource_tasks", "resource_tasks"},
    {"actions", "resource_actions", "resource_actions"},
    {"secrets", "oauth_secret", "oauth_secret"},
    {"tokens", "oauth_token", "oauth_token"},
    {"users", "oauth_user", "oauth_user"},
    {"emails", "alert_emails", "alert_email"},
    {"triton_nodes", "triton_nodes", "triton_nodes"},
};

std::shared_ptr<db::Store> StoreOf(const Table& table) {
  auto store = db::GetDB(table.collection);
  EXPECT_NE(store, nullptr) << table.collection;
  return store;
}

// The number of rows of a table, soft-deleted ones included; -1 when the
// table cannot be read.
int64_t Rows(const Table& table) {
  auto store = StoreOf(table);
  if (!store) return -1;
  int64_t count = -1;
  const db::ValueKind kinds[] = {db::ValueKind::kInt};
  auto read = store->Query(std::string("SELECT COUNT(*) FROM `") + table.name + "`", {}, kinds,
                           [&](std::span<db::Value> values) -> Outcome {
                             count = values[0].i;
                             return {};
                           });
  return read ? count : -1;
}

void AddRows(const Table& table) {
  auto store = StoreOf(table);
  ASSERT_NE(store, nullptr);
  for (int i = 0; i < 2; ++i) {
    auto added = store->Exec(std::string("INSERT INTO `") + table.name + "` (`id`) VALUES (NULL)");
    ASSERT_TRUE(added.has_value()) << table.name << ": " << added.error();
  }
}

using AllTablesTest = dbtest::StoreTest;

TEST_P(AllTablesTest, ClearingBeforeTheTablesExistSucceeds) {
  log::LogCapture logs;
  auto cleared = ClearAllTables();
  ASSERT_TRUE(cleared.has_value()) << cleared.error();
  for (const Table& table : kTables) {
    EXPECT_EQ(Rows(table), -1) << table.name;  // still no table
    EXPECT_THAT(logs.Text(),
                HasSubstr(std::string(table.log_name) + " table not exist, not need to clear."));
  }
  EXPECT_THAT(logs.Text(), HasSubstr("Delete all resources from db success."));
}

TEST_P(AllTablesTest, CreatesEveryTableAndClearEmptiesThemAll) {
  log::LogCapture logs;
  for (int start = 0; start < 2; ++start) {  // a second start changes nothing
    auto made = CreateAllTables();
    ASSERT_TRUE(made.has_value()) << made.error();
  }
  for (const Table& table : kTables) {
    EXPECT_EQ(Rows(table), 0) << table.name;
    AddRows(table);
    EXPECT_EQ(Rows(table), 2) << table.name;
  }
  // The creation log names the tables in start-up order.
  const std::string text = logs.Text();
  size_t at = 0;
  for (const Table& table : kTables) {
    SCOPED_TRACE(table.log_name);
    const std::string line =
        std::string("auto create ") + table.log_name + " table on database successfully...";
    const size_t found = text.find(line, at);
    ASSERT_NE(found, std::string::npos);
    at = found + line.size();
  }

  auto cleared = ClearAllTables();
  ASSERT_TRUE(cleared.has_value()) << cleared.error();
  for (const Table& table : kTables) EXPECT_EQ(Rows(table), 0) << table.name;
}

TEST_P(AllTablesTest, ATableThatCannotBeCreatedIsReturnedNotFatal) {
  db::CloseDB();
  auto made = CreateAllTables();
  ASSERT_FALSE(made.has_value());
  // The first table stops the sequence; the process goes on.
  EXPECT_THAT(made.error(),
              StartsWith("auto create networking_actions table in database failed, error "));
  EXPECT_THAT(made.error(), Not(HasSubstr("networking_nodes")));
}

TEST_P(AllTablesTest, EveryCollectionIsTriedAndEachFailureGivesALine) {
  ASSERT_TRUE(CreateAllTables().has_value());
  for (const Table& table : kTables) AddRows(table);
  // Closed handles fail every clear.
  db::CloseDB();
  auto cleared = ClearAllTables();
  ASSERT_FALSE(cleared.has_value());
  const std::string& text = cleared.error();
  std::vector<std::string> lines;
  for (size_t start = 0;;) {
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  const char* prefixes[] = {
      "clear networking_nodes failed, ",  "clear networking_actions failed, ",
      "clear resources_nodes failed, ",   "clear resources_devices failed, ",
      "clear resources_jobs failed, ",    "clear resources_tasks failed, ",
      "clear resources_actions failed, ", "clear oauth_users failed, ",
      "clear oauth_tokens failed, ",      "clear oauth_secrets failed, ",
      "clear alert_emails failed, ",      "clear triton_nodes failed, ",
  };
  ASSERT_EQ(lines.size(), std::size(prefixes)) << text;
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_THAT(lines[i], ::testing::StartsWith(prefixes[i]));
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, AllTablesTest, dbtest::AllStores(), dbtest::StoreName);

}  // namespace
}  // namespace quellith::database
