// Writing the home configuration: modes, key order, links and failures.
#include "pkg/cli/homeconfig/write.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pkg/cli/homeconfig/testing/home_fixture.h"

namespace quellith::cli::homeconfig {
namespace {

using ::testing::HasSubstr;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

mode_t ModeOf(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

std::vector<std::string> Names(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

WriteLocation At(const std::filesystem::path& dir) {
  return {dir.string(), (dir / "config").string()};
}

TEST(SaveHomeConfig, ReplacesAnOlderWideFileWithAPrivateOne) {
  TempDir home;
  const auto dir = home.path() / "a" / ".duzed-quellith";  // "a" is missing too
  ASSERT_TRUE(PrepareDirectory(dir.string()));
  EXPECT_EQ(ModeOf(dir), 0700u);
  EXPECT_EQ(ModeOf(home.path() / "a"), 0700u);
  WriteFile(dir / "config", "server: 10.0.0.1\n");
  ::chmod((dir / "config").c_str(), 0644);
  ::chmod(dir.c_str(), 0755);
  ASSERT_TRUE(PrepareDirectory(dir.string()));

  auto saved =
      SaveHomeConfig(At(dir), {.Server = "::1", .Port = 18080, .UserName = "bob", .Token = "tok"});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(ReadFile(dir / "config"), "server: ::1\nport: 18080\nuserName: bob\ntoken: tok\n");
  EXPECT_EQ(ModeOf(dir / "config"), 0600u);
  EXPECT_EQ(ModeOf(dir), 0700u);
  EXPECT_EQ(Names(dir), std::vector<std::string>{"config"});
}

TEST(SaveHomeConfig, LeavesEmptyKeysOut) {
  TempDir home;
  ASSERT_TRUE(PrepareDirectory(home.path().string()));
  ASSERT_TRUE(SaveHomeConfig(At(home.path()), {.Server = "10.1.2.3", .Port = 18080}));
  EXPECT_EQ(ReadFile(home.path() / "config"), "server: 10.1.2.3\nport: 18080\n");
}

TEST(SaveHomeConfig, ReplacesALinkNamedConfigAndLeavesItsTarget) {
  TempDir home;
  const auto dir = home.path() / ".duzed-quellith";
  ASSERT_TRUE(PrepareDirectory(dir.string()));
  WriteFile(home.path() / "elsewhere", "precious\n");
  std::filesystem::create_symlink(home.path() / "elsewhere", dir / "config");
  ASSERT_TRUE(SaveHomeConfig(At(dir), {.Server = "10.0.0.2", .Port = 18080, .Token = "t"}));
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "config"));
  EXPECT_EQ(ReadFile(dir / "config"), "server: 10.0.0.2\nport: 18080\ntoken: t\n");
  EXPECT_EQ(ReadFile(home.path() / "elsewhere"), "precious\n");
}

TEST(PrepareDirectory, RefusesALinkOrAnotherUsersDirectory) {
  TempDir home;
  std::filesystem::create_directory(home.path() / "real");
  ::chmod((home.path() / "real").c_str(), 0755);
  const auto link = home.path() / ".duzed-quellith";
  std::filesystem::create_directory_symlink(home.path() / "real", link);
  auto prepared = PrepareDirectory(link.string());
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error(), "mkdir " + link.string() + " failed, " + link.string() +
                                  " is a symbolic link, not a directory");
  EXPECT_EQ(ModeOf(home.path() / "real"), 0755u);  // not touched through the link
  auto saved = SaveHomeConfig(At(link), {.Server = "10.0.0.3"});
  ASSERT_FALSE(saved);
  EXPECT_THAT(saved.error(), HasSubstr("cannot create or open filepath="));
  EXPECT_TRUE(std::filesystem::is_empty(home.path() / "real"));

  if (::geteuid() != 0) return;  // only root can hand a directory to another user
  const auto foreign = home.path() / "foreign";
  std::filesystem::create_directory(foreign);
  ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
  prepared = PrepareDirectory(foreign.string());
  ASSERT_FALSE(prepared);
  EXPECT_THAT(prepared.error(), HasSubstr("belongs to another user"));
}

// A failure at any step after the temporary file exists leaves the old file
// byte for byte and no temporary file behind.
TEST(SaveHomeConfig, FailureKeepsTheOldFile) {
  TempDir home;
  const auto dir = home.path() / ".duzed-quellith";
  ASSERT_TRUE(PrepareDirectory(dir.string()));
  const std::string old = "server: 10.9.9.9\nport: 18080\ntoken: working-token\n";
  for (const std::string step : {"write", "flush", "close", "rename"}) {
    WriteFile(dir / "config", old);
    auto saved = SaveHomeConfig(At(dir), {.Server = "10.0.0.4", .Token = "new"},
                                [&](std::string_view at) -> Outcome {
                                  if (at == step)
                                    return std::unexpected(std::string("injected failure"));
                                  return {};
                                });
    ASSERT_FALSE(saved) << step;
    EXPECT_THAT(saved.error(), HasSubstr(step + " " + dir.string() + "/.config.tmp-"));
    EXPECT_THAT(saved.error(), HasSubstr("failed, injected failure"));
    EXPECT_EQ(ReadFile(dir / "config"), old) << step;
    EXPECT_EQ(Names(dir), std::vector<std::string>{"config"}) << step;
  }
}

}  // namespace
}  // namespace quellith::cli::homeconfig
