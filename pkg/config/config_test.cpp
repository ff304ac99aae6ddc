#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "pkg/config/config.h"
#include "pkg/config/config_file.h"
#include "pkg/config/watcher.h"

namespace quellith::config {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::string_view kFull = R"(server: node-a
port: 9000
database:
  host: 127.0.0.1
  port: 3306
  user: root
  password: "s3cret-pw"
  dbname: quellith
  driver: sqlite
  directory: /var/lib/duzed-quellith/sqlitedb
  unknown: ignored
extra: ignored
)";

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/quellith-config-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    path_ = dir_ + "/apiserver.yaml";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Writes the file and moves its modification time on, so that a reload
  // sees a change however coarse the file system's clock is.
  void Write(std::string_view text) {
    std::ofstream(path_, std::ios::trunc) << text;
    static int step = 0;
    std::filesystem::last_write_time(
        path_, std::filesystem::file_time_type::clock::now() + std::chrono::seconds(++step));
  }
  // kFull with the line holding `needle` removed.
  static std::string Without(std::string_view needle) {
    std::string text(kFull);
    const size_t at = text.find(needle);
    const size_t start = text.rfind('\n', at) + 1;
    text.erase(start, text.find('\n', at) + 1 - start);
    return text;
  }

  std::string dir_;
  std::string path_;
};

TEST_F(ConfigTest, LoadsEveryKey) {
  Write(kFull);
  auto config = ReadConfigFile(path_);
  ASSERT_TRUE(config.has_value()) << config.error();
  EXPECT_EQ(config->Server, "node-a");
  EXPECT_EQ(config->Port, 9000);
  EXPECT_EQ(config->Database, (v1::Database{.Host = "127.0.0.1",
                                            .Port = 3306,
                                            .User = "root",
                                            .Password = "s3cret-pw",
                                            .DbName = "quellith",
                                            .Driver = "sqlite",
                                            .Directory = "/var/lib/duzed-quellith/sqlitedb"}));

  Write(Without("server:") + "");
  auto minimal = ReadConfigFile(path_);
  ASSERT_TRUE(minimal.has_value()) << minimal.error();
  EXPECT_EQ(minimal->Server, "");
}

TEST_F(ConfigTest, PlatformCommandsAreOptionalWithTheirDefaults) {
  struct Case {
    std::string block;
    PlatformCommands want;
  };
  const Case cases[] = {
      {"", {"/usr/bin/systemctl", "/usr/bin/sudo"}},
      {"platform:\n  systemctl: /opt/bin/systemctl\n", {"/opt/bin/systemctl", "/usr/bin/sudo"}},
      // An empty sudo runs systemctl directly; it must stay empty, not fall
      // back to the default.
      {"platform:\n  sudo: \"\"\n", {"/usr/bin/systemctl", ""}},
      {"platform:\n  sudo: /bin/doas\n  systemctl: /bin/systemctl\n  later: ignored\n",
       {"/bin/systemctl", "/bin/doas"}},
      {"platform:\n  session-bus: unix:path=/run/user/1000/bus\n  scan-ranges: [10.1.0.0/16, "
       "192.168.7.0/24]\n",
       {"/usr/bin/systemctl",
        "/usr/bin/sudo",
        "unix:path=/run/user/1000/bus",
        {"10.1.0.0/16", "192.168.7.0/24"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.block);
    Write(std::string(kFull) + c.block);
    auto config = ReadConfigFile(path_);
    ASSERT_TRUE(config.has_value()) << config.error();
    EXPECT_EQ(config->Platform, c.want);
  }
}

TEST_F(ConfigTest, EachRequiredKeyIsEnforced) {
  struct Case {
    std::string text, want;
  };
  std::string empty_host(kFull);
  empty_host.replace(empty_host.find("127.0.0.1"), 9, "\"\"");
  std::string zero_port(kFull);
  zero_port.replace(zero_port.find("3306"), 4, "0");
  const Case cases[] = {
      {Without("host:"), "database.host is required"},
      {empty_host, "database.host is required"},
      {Without("3306"), "database.port is required"},
      {zero_port, "database.port is required"},
      {Without("user:"), "database.user is required"},
      {Without("password:"), "database.password is required"},
      {Without("dbname:"), "database.dbname is required"},
      {"port: 1\n", "database.host is required"},
      {"", "database.host is required"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    Write(c.text);
    auto config = ReadConfigFile(path_);
    ASSERT_FALSE(config.has_value());
    EXPECT_EQ(config.error(), "config file " + path_ + " invalid, " + c.want);
  }
}

TEST_F(ConfigTest, RefusesFilesThatCannotBeRead) {
  struct Case {
    std::string text, want;
  };
  std::string bad_port(kFull);
  bad_port.replace(bad_port.find("3306"), 4, "abc");
  const Case cases[] = {
      {"database: [1, 2\n", "read config file"},
      {"- a\n- b\n", "read config file"},
      {bad_port, "read config file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    Write(c.text);
    auto config = ReadConfigFile(path_);
    ASSERT_FALSE(config.has_value());
    EXPECT_THAT(config.error(), HasSubstr(c.want));
    EXPECT_THAT(config.error(), Not(HasSubstr("s3cret-pw")));
  }
  auto missing = ReadConfigFile(dir_ + "/absent.yaml");
  ASSERT_FALSE(missing.has_value());
  EXPECT_THAT(missing.error(), HasSubstr("No such file"));
}

TEST_F(ConfigTest, DescriptionLeavesOutThePassword) {
  Write(kFull);
  const std::string text = Describe(*ReadConfigFile(path_));
  EXPECT_THAT(text, HasSubstr("3306"));
  EXPECT_THAT(text, HasSubstr("quellith"));
  EXPECT_THAT(text, Not(HasSubstr("s3cret-pw")));
  EXPECT_THAT(text, Not(HasSubstr("password")));
}

TEST_F(ConfigTest, ReloadTakesGoodChangesAndKeepsValuesOverBadOnes) {
  Write(kFull);
  ConfigWatcher watcher(path_, *ReadConfigFile(path_), std::filesystem::last_write_time(path_));
  EXPECT_FALSE(watcher.CheckNow());  // unchanged

  std::string changed(kFull);
  changed.replace(changed.find("9000"), 4, "9100");
  Write(changed);
  EXPECT_TRUE(watcher.CheckNow());
  EXPECT_EQ(watcher.Get().Port, 9100);

  Write(Without("password:"));
  EXPECT_FALSE(watcher.CheckNow());
  EXPECT_EQ(watcher.Get().Port, 9100);
  EXPECT_EQ(watcher.Get().Database.Password, "s3cret-pw");

  std::filesystem::remove(path_);
  EXPECT_FALSE(watcher.CheckNow());
  EXPECT_EQ(watcher.Get().Port, 9100);
}

TEST_F(ConfigTest, NewConfigByPathMakesTheConfigurationProcessWide) {
  Write(kFull);
  auto loaded = NewConfigByPath(path_);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(Current(), *loaded);

  Write(Without("dbname:"));
  auto refused = NewConfigByPath(path_);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(Current(), *loaded);  // the earlier one stays
}

// The loader checks only the required keys: the driver and the port ranges
// are the registry's and the port choice's to refuse.
TEST_F(ConfigTest, DriverAndPortRangesPassTheLoaderUnchanged) {
  struct Case {
    std::string from, to;
  };
  const Case cases[] = {
      {"sqlite\n", "postgres\n"},
      {"sqlite\n", "SQLite\n"},
      {"3306", "70000"},
      {"3306", "-1"},
      {"9000", "-5"},
      {"9000", "70000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    std::string text(kFull);
    text.replace(text.find(c.from), c.from.size(), c.to);
    Write(text);
    auto config = NewConfigByPath(path_);
    ASSERT_TRUE(config.has_value()) << config.error();
    EXPECT_THAT(Describe(*config), HasSubstr(c.to.substr(0, c.to.find('\n'))));
  }
  auto missing = NewConfigByPath(dir_ + "/absent.yaml");
  ASSERT_FALSE(missing.has_value());
  EXPECT_THAT(missing.error(), HasSubstr("No such file"));
}

}  // namespace
}  // namespace quellith::config
