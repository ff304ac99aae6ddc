// Which account the configured session bus belongs to: the owner of its
// socket file, for the address forms a configuration may name.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "util/dbus-notice/notice.h"

namespace quellith::dbusnotice {
namespace {

TEST(SessionBusOwnerTest, TheOwnerOfTheBusSocketFile) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file to another account needs root";
  const auto dir =
      std::filesystem::temp_directory_path() / ("bus-owner-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string bus = (dir / "bus 1").string();
  std::ofstream(bus).put('x');
  ASSERT_EQ(chown(bus.c_str(), 4242, 4242), 0);
  const std::string escaped = (dir / "bus%201").string();
  struct Case {
    std::string address;
    std::optional<uid_t> owner;
  };
  const Case cases[] = {
      {"unix:path=" + escaped, 4242},
      {"unix:path=" + escaped + ",guid=0123456789abcdef", 4242},
      {"unix:guid=01,path=" + escaped, 4242},
      {"tcp:host=127.0.0.1,port=1;unix:path=" + escaped, 4242},
      {"unix:abstract=/tmp/dbus-x", std::nullopt},
      {"tcp:host=127.0.0.1,port=1", std::nullopt},
      {"unix:path=" + (dir / "missing").string(), std::nullopt},
      {"unix:path=" + (dir / "bus%2").string(), std::nullopt},
      {"unix:path=", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(SessionBusOwner({.session_bus = c.address}), c.owner);
  }
  // No setting: the process's own bus address.
  const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string kept = saved ? saved : "";
  ASSERT_EQ(setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + escaped).c_str(), 1), 0);
  EXPECT_EQ(SessionBusOwner({}), 4242u);
  ASSERT_EQ(unsetenv("DBUS_SESSION_BUS_ADDRESS"), 0);
  EXPECT_EQ(SessionBusOwner({}), std::nullopt);
  if (saved) ::setenv("DBUS_SESSION_BUS_ADDRESS", kept.c_str(), 1);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quellith::dbusnotice
