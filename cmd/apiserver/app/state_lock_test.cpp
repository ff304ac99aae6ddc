#include "cmd/apiserver/app/state_lock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace quellith::apiserver_app {
namespace {

using ::testing::HasSubstr;

class StateLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/quellith-state-lock-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  static std::string Read(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::string dir_;
};

TEST_F(StateLockTest, PathFollowsTheDriver) {
  struct Case {
    std::string driver, directory, want;
  };
  const Case cases[] = {
      {"", "", "/var/lib/duzed-quellith/sqlitedb/apiserver.lock"},
      {"sqlite", "/srv/db", "/srv/db/apiserver.lock"},
      {"mysql", "", "/var/lib/duzed-quellith/apiserver.lock"},
      {"mysql", "/srv/node-a", "/srv/node-a/apiserver.lock"},
      {"SQLite", "", "/var/lib/duzed-quellith/apiserver.lock"},
  };
  for (const auto& c : cases) {
    v1::Database settings;
    settings.Driver = c.driver;
    settings.Directory = c.directory;
    EXPECT_EQ(StateLockPath(settings), c.want) << c.driver << " " << c.directory;
  }
}

TEST_F(StateLockTest, OneHolderAtATimeAndTheSecondLearnsWhichProcessHoldsIt) {
  const std::string state = dir_ + "/var/lib/sqlitedb";
  const std::string path = state + "/apiserver.lock";
  {
    auto first = StateLock::Acquire(path);
    ASSERT_TRUE(first.has_value()) << first.error();
    // Missing parents are made private, like the state directory itself.
    for (const std::string& made : {dir_ + "/var", dir_ + "/var/lib", state}) {
      struct stat st {};
      ASSERT_EQ(stat(made.c_str(), &st), 0) << made;
      EXPECT_EQ(st.st_mode & 0777, 0700u) << made;
    }
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(Read(path), std::to_string(getpid()) + "\n");

    // A second open of the file is a second holder, even in this process.
    auto second = StateLock::Acquire(path);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error(), "the database state " + state +
                                  " is held by another API server (pid " +
                                  std::to_string(getpid()) + ", lock file " + path + ")");

    StateLock moved = std::move(*first);  // the hold goes with the object
    EXPECT_FALSE(StateLock::Acquire(path).has_value());
  }
  // Released with its holder; the stale id is written over.
  std::ofstream(path) << "999999999\n";
  auto again = StateLock::Acquire(path);
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(Read(path), std::to_string(getpid()) + "\n");
}

TEST_F(StateLockTest, RefusesALinkAtThePathAndUnusableDirectories) {
  const std::string elsewhere = dir_ + "/elsewhere";
  const std::string path = dir_ + "/apiserver.lock";
  ASSERT_EQ(symlink(elsewhere.c_str(), path.c_str()), 0);
  auto linked = StateLock::Acquire(path);
  ASSERT_FALSE(linked.has_value());
  EXPECT_THAT(linked.error(), HasSubstr("lock the database state failed, " + path + ": "));
  EXPECT_FALSE(std::filesystem::exists(elsewhere));

  std::ofstream(dir_ + "/file") << "x";
  auto under_file = StateLock::Acquire(dir_ + "/file/apiserver.lock");
  ASSERT_FALSE(under_file.has_value());
  EXPECT_THAT(under_file.error(), HasSubstr("lock the database state failed, "));
}

}  // namespace
}  // namespace quellith::apiserver_app
