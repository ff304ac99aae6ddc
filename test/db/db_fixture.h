// A test fixture that gives every test a fresh, empty store, parameterised
// over SQLite and MySQL (MariaDB), for the table suites of every package:
//
//   class JobsTableTest : public quellith::dbtest::StoreTest {
//     void SetUp() override {
//       StoreTest::SetUp();
//       if (HasFatalFailure()) return;
//       ASSERT_TRUE(Jobs().CreateTable().has_value());
//     }
//   };
//   INSTANTIATE_TEST_SUITE_P(Stores, JobsTableTest, quellith::dbtest::AllStores(),
//                            quellith::dbtest::StoreName);
//
// SQLite: a new directory under /tmp (the registry creates it). MySQL: a new
// database quellith_test_<pid>_<n> on the server that the environment names
// (QUELLITH_TEST_MYSQL_HOST, _PORT, _USER, _PASSWORD; written by
// scripts/mariadb-test-server.sh start). A MySQL test whose server cannot
// be reached FAILS; it is never skipped. Both are removed after the test.
#pragma once

#include <gtest/gtest.h>

#include <expected>
#include <ostream>
#include <string>
#include <vector>

#include "pkg/api/v1/types.h"
#include "util/db/conditions.h"

namespace quellith::dbtest {

enum class StoreKind { kSqlite, kMysql };

// Test names and messages show "sqlite" / "mysql".
void PrintTo(StoreKind kind, std::ostream* os);

inline auto AllStores() { return testing::Values(StoreKind::kSqlite, StoreKind::kMysql); }

// "sqlite" / "mysql", for test names.
std::string StoreName(const testing::TestParamInfo<StoreKind>& info);

// The settings of the test MySQL server from the environment, for the
// database `db_name`; fails naming the missing variable.
std::expected<v1::Database, std::string> MysqlTestSettings(const std::string& db_name);

class StoreTest : public testing::TestWithParam<StoreKind> {
 protected:
  // Opens the store (InitDB). Fails the test when it cannot.
  void SetUp() override;
  // Closes the store (CloseDB) and removes its files or database.
  void TearDown() override;

  StoreKind kind() const { return GetParam(); }
  bool mysql() const { return GetParam() == StoreKind::kMysql; }

  // The settings InitDB was given.
  v1::Database settings_;
  // SQLite: the temporary folder holding the store's directory.
  std::string temp_dir_;
};

// The rows a table's Get gives for the conditions; a failed read fails the
// test and gives no rows.
template <class Table>
auto MustGetRows(const Table& table, const db::Conditions& conditions) {
  auto rows = table.Get(conditions);
  EXPECT_TRUE(rows.has_value()) << rows.error();
  return rows.value_or(typename decltype(rows)::value_type{});
}

}  // namespace quellith::dbtest
