// Which account the configured session bus belongs to: the owner of its
// socket, for the address forms a configuration may name, and only where no
// other account could have put that socket.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "util/dbus-notice/notice.h"

namespace quellith::dbusnotice {
namespace {

using ::testing::HasSubstr;

// A socket file at `path` (the kernel keeps it after the socket closes),
// given to `uid`.
bool MakeSocket(const std::string& path, uid_t uid) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return bound && chown(path.c_str(), uid, uid) == 0;
}

// A directory with this owner and mode (chmod, so the umask does not count).
bool MakeDirectory(const std::string& path, uid_t uid, mode_t mode) {
  return mkdir(path.c_str(), 0700) == 0 && chown(path.c_str(), uid, uid) == 0 &&
         chmod(path.c_str(), mode) == 0;
}

// A directory of the test's own under /tmp: root's, 0755.
class BusDirectory {
 public:
  BusDirectory() : path_("/tmp/bus-owner-" + std::to_string(getpid())) {
    std::filesystem::remove_all(path_);
    ok_ = MakeDirectory(path_, 0, 0755);
  }
  ~BusDirectory() { std::filesystem::remove_all(path_); }
  bool ok() const { return ok_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  bool ok_ = false;
};

TEST(SessionBusOwnerTest, TheOwnerOfTheBusSocket) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file to another account needs root";
  BusDirectory dir;
  ASSERT_TRUE(dir.ok());
  ASSERT_TRUE(MakeSocket(dir.path() + "/bus 1", 4242));
  const std::string escaped = dir.path() + "/bus%201";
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
      {"unix:path=" + dir.path() + "/missing", std::nullopt},
      {"unix:path=" + dir.path() + "/bus%2", std::nullopt},
      {"unix:path=", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    auto owner = SessionBusOwner({.session_bus = c.address});
    EXPECT_EQ(owner ? std::optional<uid_t>(*owner) : std::nullopt, c.owner);
  }
  // No setting: the process's own bus address.
  const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string kept = saved ? saved : "";
  ASSERT_EQ(setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + escaped).c_str(), 1), 0);
  EXPECT_EQ(SessionBusOwner({}), Result<uid_t>(4242u));
  ASSERT_EQ(unsetenv("DBUS_SESSION_BUS_ADDRESS"), 0);
  auto none = SessionBusOwner({});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(),
            "no desktop user, no session bus is set (the platform's session-bus, or "
            "DBUS_SESSION_BUS_ADDRESS)");
  if (saved) ::setenv("DBUS_SESSION_BUS_ADDRESS", kept.c_str(), 1);
}

// The bus's owner is the desktop user only when the bus is a socket that no
// other account could have put where it is: a file of any other kind, a
// directory (its own or one above) that another account may write or owns,
// and a symbolic link on the way are all refused, saying why.
TEST(SessionBusOwnerTest, OnlyASocketNoOtherAccountCouldHavePlaced) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file to another account needs root";
  BusDirectory dir;
  ASSERT_TRUE(dir.ok());
  const std::string& d = dir.path();
  constexpr uid_t kUser = 4242;
  constexpr uid_t kOther = 65534;
  // The user's own runtime directory, as /run/user/<uid>.
  ASSERT_TRUE(MakeDirectory(d + "/own", kUser, 0700));
  ASSERT_TRUE(MakeSocket(d + "/own/bus", kUser));
  ASSERT_TRUE(MakeSocket(d + "/in-roots", kUser));
  ASSERT_TRUE(MakeDirectory(d + "/in-roots-dir", 0, 0700));
  ASSERT_TRUE(MakeSocket(d + "/in-roots-dir/bus", kUser));
  // A regular file, as any account may leave one.
  std::ofstream(d + "/own/file").put('x');
  ASSERT_EQ(chown((d + "/own/file").c_str(), kUser, kUser), 0);
  // Directories others may write.
  ASSERT_TRUE(MakeDirectory(d + "/group", 0, 0775));
  ASSERT_TRUE(MakeSocket(d + "/group/bus", kUser));
  ASSERT_TRUE(MakeDirectory(d + "/world", 0, 0777));
  ASSERT_TRUE(MakeSocket(d + "/world/bus", kUser));
  // As /tmp: sticky and world-writable.
  ASSERT_TRUE(MakeDirectory(d + "/tmp", 0, 01777));
  ASSERT_TRUE(MakeSocket(d + "/tmp/bus", kOther));
  // Another account made a directory in it, and its bus there.
  ASSERT_TRUE(MakeDirectory(d + "/tmp/dir", kOther, 0700));
  ASSERT_TRUE(MakeSocket(d + "/tmp/dir/bus", kOther));
  // Root made one there: beyond the others' reach.
  ASSERT_TRUE(MakeDirectory(d + "/tmp/roots", 0, 0700));
  ASSERT_TRUE(MakeSocket(d + "/tmp/roots/bus", kUser));
  // A directory of another account.
  ASSERT_TRUE(MakeDirectory(d + "/others", kOther, 0755));
  ASSERT_TRUE(MakeSocket(d + "/others/bus", kUser));
  // Links.
  ASSERT_EQ(symlink((d + "/own/bus").c_str(), (d + "/link").c_str()), 0);
  ASSERT_EQ(symlink((d + "/own").c_str(), (d + "/linked-dir").c_str()), 0);

  struct Case {
    std::string path;
    std::optional<uid_t> owner;
    std::string why;  // part of the refusal
  };
  const Case cases[] = {
      {d + "/own/bus", kUser, ""},
      {d + "/in-roots", kUser, ""},
      {d + "/in-roots-dir/bus", kUser, ""},
      {d + "/tmp/roots/bus", kUser, ""},
      {d + "/own/file", std::nullopt, "the session bus " + d + "/own/file is not a socket"},
      {d + "/own", std::nullopt, "the session bus " + d + "/own is not a socket"},
      {d + "/group/bus", std::nullopt,
       "the directory " + d + "/group of the session bus " + d +
           "/group/bus may be written by other accounts (mode 775)"},
      {d + "/world/bus", std::nullopt, "may be written by other accounts (mode 777)"},
      {d + "/tmp/bus", std::nullopt,
       "the directory " + d + "/tmp of the session bus " + d +
           "/tmp/bus may be written by other accounts (mode 1777)"},
      {d + "/tmp/dir/bus", std::nullopt,
       "the directory " + d + "/tmp of the session bus " + d +
           "/tmp/dir/bus may be written by other accounts (mode 1777)"},
      {d + "/others/bus", std::nullopt,
       "the directory " + d + "/others of the session bus " + d +
           "/others/bus belongs to uid 65534, neither root nor the socket's owner uid 4242"},
      {d + "/link", std::nullopt, d + "/link is a symbolic link"},
      {d + "/linked-dir/bus", std::nullopt, d + "/linked-dir is a symbolic link"},
      {d + "/own/../own/bus", std::nullopt, "is not an absolute path without"},
      {"own/bus", std::nullopt, "is not an absolute path without"},
      {d + "/own/missing", std::nullopt, d + "/own/missing cannot be examined"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto owner = SessionBusOwner({.session_bus = "unix:path=" + c.path});
    if (c.owner) {
      ASSERT_TRUE(owner) << owner.error();
      EXPECT_EQ(*owner, *c.owner);
      EXPECT_EQ(DesktopUserNotice({.session_bus = "unix:path=" + c.path}),
                "the desktop user of this node's local routes is uid 4242, the owner of the "
                "session bus " +
                    c.path);
      continue;
    }
    ASSERT_FALSE(owner);
    EXPECT_THAT(owner.error().text(), ::testing::StartsWith("no desktop user, "));
    EXPECT_THAT(owner.error().text(), HasSubstr(c.why));
    EXPECT_EQ(DesktopUserNotice({.session_bus = "unix:path=" + c.path}),
              owner.error().text() + ": only root may use this node's local routes that change it");
  }
}

}  // namespace
}  // namespace quellith::dbusnotice
