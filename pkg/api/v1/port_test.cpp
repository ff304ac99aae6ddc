#include "pkg/api/v1/port.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdlib>

namespace quellith::v1 {
namespace {

constexpr const char* kVariable = "BRIMVALE_API_SERVER_PORT";

class PortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = APIServerPort();
    unsetenv(kVariable);
  }
  void TearDown() override {
    SetAPIServerPort(saved_);
    unsetenv(kVariable);
  }
  int saved_ = 0;
};

TEST_F(PortTest, TakesAGivenPortOrTheEnvironment) {
  EXPECT_EQ(APIServerPort(), 18080);
  SetAPIServerPort(0);  // no variable: unchanged
  EXPECT_EQ(APIServerPort(), 18080);

  setenv(kVariable, "19080", 1);
  SetAPIServerPort(0);
  EXPECT_EQ(APIServerPort(), 19080);
  setenv(kVariable, "+19081", 1);
  SetAPIServerPort(0);
  EXPECT_EQ(APIServerPort(), 19081);

  SetAPIServerPort(20080);  // a given port wins over the variable
  EXPECT_EQ(APIServerPort(), 20080);
  SetAPIServerPort(-1);  // the range is not checked
  EXPECT_EQ(APIServerPort(), -1);
}

using PortDeathTest = PortTest;

TEST_F(PortDeathTest, UnparsableEnvironmentEndsTheProgram) {
  for (const char* value : {"abc", "", "19080x", " 19080", "0x4e20", "1e4", "+-1", "99999999999"}) {
    setenv(kVariable, value, 1);
    EXPECT_EXIT(
        {
          // The fatal line goes to the default logger; send it to stderr,
          // where the death test reads it.
          spdlog::set_default_logger(std::make_shared<spdlog::logger>(
              "stderr", std::make_shared<spdlog::sinks::stderr_sink_st>()));
          SetAPIServerPort(0);
        },
        ::testing::ExitedWithCode(255), "paser env BRIMVALE_API_SERVER_PORT error\\.")
        << value;
  }
}

}  // namespace
}  // namespace quellith::v1
