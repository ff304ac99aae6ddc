#include "test/db/db_fixture.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>

#include "pkg/database/all/all_tables.h"
#include "util/db/registry.h"
#include "util/db/store.h"

namespace quellith::dbtest {
namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? "" : value;
}

std::string NewDatabaseName() {
  static std::atomic<int> counter{0};
  return "quellith_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
}

void DropDatabase(const v1::Database& settings) {
  db::MysqlTarget target{.host = settings.Host,
                         .port = settings.Port,
                         .user = settings.User,
                         .password = settings.Password,
                         .database = ""};
  auto server = db::Store::OpenMysql(target, db::PoolLimits{});
  ASSERT_TRUE(server.has_value()) << server.error();
  ASSERT_TRUE(db::CheckDatabaseName(settings.DbName).has_value());
  auto dropped = (*server)->Exec("DROP DATABASE IF EXISTS `" + settings.DbName + "`");
  EXPECT_TRUE(dropped.has_value()) << dropped.error();
  (*server)->Close();
}

}  // namespace

void PrintTo(StoreKind kind, std::ostream* os) {
  *os << (kind == StoreKind::kMysql ? "mysql" : "sqlite");
}

std::string StoreName(const testing::TestParamInfo<StoreKind>& info) {
  return info.param == StoreKind::kMysql ? "mysql" : "sqlite";
}

std::expected<v1::Database, std::string> MysqlTestSettings(const std::string& db_name) {
  v1::Database settings;
  settings.Driver = "mysql";
  settings.Host = Env("QUELLITH_TEST_MYSQL_HOST");
  settings.User = Env("QUELLITH_TEST_MYSQL_USER");
  settings.Password = Env("QUELLITH_TEST_MYSQL_PASSWORD");
  settings.DbName = db_name;
  const std::string port = Env("QUELLITH_TEST_MYSQL_PORT");
  for (const auto& [name, value] : {std::pair{"QUELLITH_TEST_MYSQL_HOST", settings.Host},
                                    std::pair{"QUELLITH_TEST_MYSQL_PORT", port},
                                    std::pair{"QUELLITH_TEST_MYSQL_USER", settings.User}}) {
    if (value.empty()) {
      return std::unexpected(std::string(name) +
                             " is not set: start the test server with "
                             "`bash scripts/mariadb-test-server.sh start <env-file>` and "
                             "source the env file");
    }
  }
  settings.Port = std::atoi(port.c_str());
  return settings;
}

void StoreTest::SetUp() {
  if (mysql()) {
    auto settings = MysqlTestSettings(NewDatabaseName());
    ASSERT_TRUE(settings.has_value()) << settings.error();
    settings_ = *settings;
  } else {
    char pattern[] = "/tmp/quellith-db-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    temp_dir_ = pattern;
    settings_.Driver = "sqlite";
    settings_.Directory = temp_dir_ + "/sqlitedb";
  }
  auto opened = db::InitDB(settings_, database::AllCollections());
  ASSERT_TRUE(opened.has_value()) << opened.error();
}

void StoreTest::TearDown() {
  db::CloseDB();
  if (mysql()) {
    if (!settings_.DbName.empty()) DropDatabase(settings_);
  } else if (!temp_dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(temp_dir_, ignored);
  }
}

}  // namespace quellith::dbtest
