#include "util/settings/admin_password.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace quellith::settings {
namespace {

class AdminPasswordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("admin-password-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    source_.env_name = "QUELLITH_TEST_ADMIN_PASSWORD";
    source_.file = dir_ / "admin-password";
    ::unsetenv(source_.env_name.c_str());
  }
  void TearDown() override {
    ::unsetenv(source_.env_name.c_str());
    std::filesystem::remove_all(dir_);
  }
  void WriteFile(const std::string& content) {
    std::ofstream(source_.file, std::ios::binary) << content;
    std::filesystem::permissions(
        source_.file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }

  std::filesystem::path dir_;
  AdminPasswordSource source_;
};

TEST_F(AdminPasswordTest, EnvironmentFirstThenFile) {
  struct Case {
    std::string name;
    const char* env;   // nullptr = unset
    const char* file;  // nullptr = no file
    std::string want;
  };
  const std::vector<Case> cases = {
      {"variable wins over file", "from-env", "from-file\n", "from-env"},
      {"empty variable falls back to file", "", "from-file\n", "from-file"},
      {"file without line break", nullptr, "pw", "pw"},
      {"trailing line breaks trimmed", nullptr, "pw with blank \r\n\n", "pw with blank "},
      {"inner line breaks kept", nullptr, "a\nb\n", "a\nb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.env != nullptr) {
      ::setenv(source_.env_name.c_str(), c.env, 1);
    } else {
      ::unsetenv(source_.env_name.c_str());
    }
    std::filesystem::remove(source_.file);
    if (c.file != nullptr) WriteFile(c.file);
    auto password = ReadAdminPassword(source_);
    ASSERT_TRUE(password) << password.error();
    EXPECT_EQ(*password, c.want);
  }
}

TEST_F(AdminPasswordTest, NothingSetIsAClearError) {
  auto missing = ReadAdminPassword(source_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "read admin password failed, no password is set: set the environment variable "
            "QUELLITH_TEST_ADMIN_PASSWORD or write the password to " +
                source_.file.string() + " (mode 0600)");

  WriteFile("\n");
  auto empty = ReadAdminPassword(source_);
  ASSERT_FALSE(empty);
  EXPECT_NE(
      empty.error().find("read admin password failed, " + source_.file.string() + " is empty"),
      std::string::npos);

  WriteFile(std::string(5000, 'x'));
  auto large = ReadAdminPassword(source_);
  ASSERT_FALSE(large);
  EXPECT_NE(large.error().find("is larger than 4096 bytes"), std::string::npos);
  EXPECT_EQ(large.error().find("xxxx"), std::string::npos);
}

TEST_F(AdminPasswordTest, ProductionPlaces) {
  AdminPasswordSource defaults;
  EXPECT_EQ(defaults.env_name, "BRIMVALE_ADMIN_PASSWORD");
  EXPECT_EQ(defaults.file, "/etc/duzed-quellith/secret/admin-password");
}

}  // namespace
}  // namespace quellith::settings
