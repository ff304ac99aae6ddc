#include "cmd/apiserver/app/port.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "pkg/api/v1/port.h"

namespace quellith::apiserver_app {
namespace {

constexpr const char* kVariable = "BRIMVALE_API_SERVER_PORT";

// Each case starts from the process's initial port and sets or clears the
// variable; the test leaves both as it found them.
class ChooseApiPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* value = std::getenv(kVariable)) saved_env_ = value;
    saved_port_ = v1::APIServerPort();
  }
  void TearDown() override {
    if (saved_env_) {
      setenv(kVariable, saved_env_->c_str(), 1);
    } else {
      unsetenv(kVariable);
    }
    (void)v1::SetAPIServerPort(saved_port_);
  }
  static void Reset(const char* env) {
    (void)v1::SetAPIServerPort(18080);
    if (env != nullptr) {
      setenv(kVariable, env, 1);
    } else {
      unsetenv(kVariable);
    }
  }

  std::optional<std::string> saved_env_;
  int saved_port_ = 0;
};

TEST_F(ChooseApiPortTest, FileThenFlagThenEnvironmentThen18080) {
  struct Case {
    int file, flag;
    const char* env;
    int want;
  };
  const Case cases[] = {
      {9000, 8000, "9100", 9000}, {9000, 0, nullptr, 9000}, {0, 8000, "9100", 8000},
      {0, 8000, "abc", 8000},     {0, 0, "9100", 9100},     {0, 0, nullptr, 18080},
  };
  for (const auto& c : cases) {
    Reset(c.env);
    auto port = ChooseApiPort(c.file, c.flag);
    ASSERT_TRUE(port.has_value()) << port.error();
    EXPECT_EQ(*port, c.want) << c.file << " " << c.flag << " " << (c.env ? c.env : "-");
    EXPECT_EQ(v1::APIServerPort(), c.want);
  }
}

TEST_F(ChooseApiPortTest, RefusesPortsNoListenerCanTake) {
  struct Case {
    int flag;
    const char* env;
    std::string want;
  };
  const Case cases[] = {
      {0, "70000", "api port 70000 must be between 1 and 65535"},
      {-1, nullptr, "api port -1 must be between 1 and 65535"},
      {0, "0", "api port 0 must be between 1 and 65535"},
  };
  for (const auto& c : cases) {
    Reset(c.env);
    auto port = ChooseApiPort(0, c.flag);
    ASSERT_FALSE(port.has_value()) << c.want;
    EXPECT_EQ(port.error(), c.want);
    EXPECT_EQ(StartStatus(port.error()), 1);
  }
}

TEST_F(ChooseApiPortTest, AVariableThatIsNotANumberIsAFatalStartFailure) {
  Reset("abc");
  auto port = ChooseApiPort(0, 0);
  ASSERT_FALSE(port.has_value());
  EXPECT_EQ(port.error(), "paser env BRIMVALE_API_SERVER_PORT error.");
  EXPECT_EQ(StartStatus(port.error()), 255);
  EXPECT_EQ(v1::APIServerPort(), 18080);  // unchanged
}

}  // namespace
}  // namespace quellith::apiserver_app
