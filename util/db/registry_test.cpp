#include "util/db/registry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "pkg/api/v1/types.h"
#include "util/db/query.h"
#include "util/db/statement_log.h"

namespace quellith::db {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The collections these tests open: the registry takes any names.
constexpr std::string_view kCollections[] = {"networking-nodes", "nodes", "jobs", "tasks",
                                             "triton_nodes"};

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/quellith-registry-XXXXXX";
    path_ = ::mkdtemp(pattern);
  }
  ~TempDir() {
    CloseDB();
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

unsigned Mode(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(RegistryTest, SqlitePaths) {
  EXPECT_EQ(SqlitePath("", "networking-nodes"),
            "/var/lib/duzed-quellith/sqlitedb/networking-nodes.db");
  EXPECT_EQ(SqlitePath("/data/db", "nodes"), "/data/db/nodes.db");
  EXPECT_EQ(SqlitePath("/data/db/", "nodes"), "/data/db//nodes.db");
}

TEST(RegistryTest, SqliteOpensOneFilePerCollectionReadableByOwnerOnly) {
  TempDir tmp;
  v1::Database settings;  // no driver: sqlite
  settings.Directory = tmp.path() + "/a/b/sqlitedb";
  ::umask(022);
  ASSERT_TRUE(InitDB(settings, kCollections).has_value());
  EXPECT_EQ(Driver(), "sqlite");

  EXPECT_EQ(Mode(tmp.path() + "/a/b/sqlitedb"), 0700u);
  EXPECT_EQ(Mode(tmp.path() + "/a"), 0700u);
  for (std::string_view collection : kCollections) {
    SCOPED_TRACE(collection);
    EXPECT_EQ(Mode(SqlitePath(settings.Directory, collection)), 0600u);
    EXPECT_NE(GetDB(collection), nullptr);
  }
  EXPECT_EQ(GetDB("networking"), nullptr);

  // A trailing slash names the same files.
  settings.Directory += "/";
  ASSERT_TRUE(InitDB(settings, kCollections).has_value());
  auto store = GetDB("nodes");
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path() + "/a/b/sqlitedb"),
                          std::filesystem::directory_iterator()) >= 12,
            true);
}

TEST(RegistryTest, ExistingFilesAreNarrowedToOwnerOnly) {
  TempDir tmp;
  v1::Database settings;
  settings.Driver = "sqlite";
  settings.Directory = tmp.path();
  const std::string nodes = SqlitePath(tmp.path(), "nodes");
  FILE* f = std::fopen(nodes.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  ::chmod(nodes.c_str(), 0644);
  ASSERT_TRUE(InitDB(settings, kCollections).has_value());
  EXPECT_EQ(Mode(nodes), 0600u);
}

TEST(RegistryTest, SqliteDirectoryWithBlanksWorks) {
  TempDir tmp;
  v1::Database settings;
  settings.Directory = tmp.path() + "/with blank=and equals";
  ASSERT_TRUE(InitDB(settings, kCollections).has_value());
  EXPECT_EQ(Mode(SqlitePath(settings.Directory, "nodes")), 0600u);
  ASSERT_TRUE(GetDB("nodes")->Exec("CREATE TABLE t (x integer)").has_value());
}

TEST(RegistryTest, SqliteDirectoryWithAQuoteIsRefused) {
  TempDir tmp;
  v1::Database settings;
  settings.Directory = tmp.path() + "/a\"b";
  auto opened = InitDB(settings, kCollections);
  ASSERT_FALSE(opened.has_value());
  EXPECT_THAT(opened.error(), StartsWith("Init db failed, connect sqlite file failed, the path "));
  EXPECT_EQ(GetDB("networking-nodes"), nullptr);
}

TEST(RegistryTest, UnknownDriverIsRefusedAndLeavesNoHandles) {
  TempDir tmp;
  v1::Database sqlite;
  sqlite.Directory = tmp.path();
  ASSERT_TRUE(InitDB(sqlite, kCollections).has_value());

  v1::Database settings;
  settings.Driver = "postgres";
  auto opened = InitDB(settings, kCollections);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error(),
            "Init db failed, input db driver error, only support mysql or sqlite driver.");
  EXPECT_EQ(Driver(), "postgres");
  EXPECT_EQ(GetDB("nodes"), nullptr);
}

TEST(RegistryTest, PortsOutOfRangeAreRefusedBeforeAnythingIsOpened) {
  TempDir tmp;
  for (const char* driver : {"sqlite", "mysql"}) {
    for (int port : {-1, 65536, 70000}) {
      SCOPED_TRACE(std::string(driver) + " " + std::to_string(port));
      v1::Database settings;
      settings.Driver = driver;
      settings.Host = "127.0.0.1";
      settings.Port = port;
      settings.DbName = "quellith";
      settings.Directory = tmp.path() + "/never";
      auto opened = InitDB(settings, kCollections);
      ASSERT_FALSE(opened.has_value());
      EXPECT_EQ(opened.error(), "Init db failed, database port " + std::to_string(port) +
                                    " must be between 1 and 65535");
      EXPECT_EQ(GetDB("nodes"), nullptr);
      EXPECT_FALSE(std::filesystem::exists(settings.Directory));
    }
  }
  // An unknown driver is named as such whatever its port.
  v1::Database settings;
  settings.Driver = "postgres";
  settings.Port = 70000;
  EXPECT_EQ(InitDB(settings, kCollections).error(),
            "Init db failed, input db driver error, only support mysql or sqlite driver.");
}

TEST(RegistryTest, MysqlDatabaseNamesAreChecked) {
  for (const char* good : {"quellith", "Q_1", "a"}) {
    EXPECT_TRUE(CheckDatabaseName(good).has_value()) << good;
  }
  const std::string too_long(65, 'a');
  for (const std::string& bad :
       {std::string(""), std::string("a-b"), std::string("x`; DROP DATABASE y; --"),
        std::string("db name"), std::string("naïve"), too_long}) {
    auto checked = CheckDatabaseName(bad);
    ASSERT_FALSE(checked.has_value()) << bad;
    EXPECT_THAT(checked.error(), HasSubstr("1 to 64 letters, digits or underscores"));
  }

  v1::Database settings;
  settings.Driver = "mysql";
  settings.Host = "127.0.0.1";
  settings.Port = 1;
  settings.DbName = "evil`name";
  auto opened = InitDB(settings, kCollections);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error(),
            "Init db failed, database name \"evil`name\" refused: it must be 1 to 64 letters, "
            "digits or underscores");
}

TEST(RegistryTest, UnreachableMysqlFailsInit) {
  v1::Database settings;
  settings.Driver = "mysql";
  settings.Host = "127.0.0.1";
  settings.Port = 1;  // nothing listens there
  settings.User = "nobody";
  settings.DbName = "quellith";
  auto opened = InitDB(settings, kCollections);
  ASSERT_FALSE(opened.has_value());
  EXPECT_THAT(opened.error(), StartsWith("Init db failed, create db name failed at database, "));
  EXPECT_EQ(GetDB("nodes"), nullptr);
}

// A loopback listener that accepts every connection and never sends a byte,
// as a database host that hangs would.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd_, 16), 0);
    socklen_t len = sizeof addr;
    EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] {
      while (true) {
        const int client = ::accept(fd_, nullptr, nullptr);
        if (client < 0) return;  // the listener was shut down
        clients_.push_back(client);
      }
    });
  }
  ~SilentListener() {
    ::shutdown(fd_, SHUT_RDWR);
    acceptor_.join();
    for (int c : clients_) ::close(c);
    ::close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::vector<int> clients_;  // touched by the acceptor only until it is joined
  std::thread acceptor_;
};

TEST(RegistryTest, SilentMysqlHostFailsInitWithinTheConnectTimeOut) {
  SilentListener silent;
  v1::Database settings;
  settings.Driver = "mysql";
  settings.Host = "127.0.0.1";
  settings.Port = silent.port();
  settings.User = "nobody";
  settings.DbName = "quellith";
  const auto start = std::chrono::steady_clock::now();
  auto opened = InitDB(settings, kCollections);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(opened.has_value());
  EXPECT_THAT(opened.error(), StartsWith("Init db failed, create db name failed at database, "));
  EXPECT_EQ(GetDB("nodes"), nullptr);
  // The greeting never comes: the connect time-out ends the wait.
  EXPECT_LT(took, kMysqlConnectTimeout + std::chrono::seconds(5));
}

TEST(RegistryTest, ClosedHandlesRefuseWork) {
  TempDir tmp;
  v1::Database settings;
  settings.Directory = tmp.path();
  ASSERT_TRUE(InitDB(settings, kCollections).has_value());
  auto store = GetDB("tasks");
  ASSERT_NE(store, nullptr);
  ASSERT_TRUE(store->Exec("SELECT 1").has_value());
  CloseDB();
  ASSERT_NE(GetDB("tasks"), nullptr);  // still registered
  auto refused = GetDB("tasks")->Exec("SELECT 1");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "database is closed");
}

TEST(StatementLogTest, RendersValuesAndHidesSecrets) {
  const std::vector<Value> args = {Value::Text("a\"b"), Value::Int(-3), Value::Null(),
                                   Value::Text("s3cret").Secret(), Value::Real(0.5)};
  EXPECT_EQ(RenderStatement("UPDATE t SET a = ?, b = ?, c = ?, d = ?, e = ?", args),
            "UPDATE t SET a = \"a\\\"b\", b = -3, c = NULL, d = \"***\", e = 0.5");
}

TEST(TimeConditionTest, EveryAcceptedFormIsNormalised) {
  const std::string want = "2024-05-01 12:00:00.500000000";
  for (const char* form : {"2024-05-01T12:00:00.5Z", "2024-05-01T14:00:00.5+02:00",
                           "2024-05-01 12:00:00.5", "2024-05-01 12:00:00.500 +0000",
                           "2024-05-01 14:00:00.5+02:00", "2024-05-01 08:00:00.5 -0400 EDT"}) {
    auto value = TimeConditionValue("updated_at", std::string(form));
    ASSERT_TRUE(value.has_value()) << form << ": " << value.error();
    EXPECT_EQ(*value, want) << form;
  }
  auto bad = TimeConditionValue("updated_at", std::string("2024-13-01"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_THAT(bad.error(), StartsWith("parse condition updated_at=2024-13-01 failed, "));
  auto list = TimeConditionValue("updated_at", std::vector<std::string>{"2024-05-01"});
  ASSERT_FALSE(list.has_value());
}

}  // namespace
}  // namespace quellith::db
