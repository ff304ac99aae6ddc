#include "pkg/api/v1/port.h"

#include <gtest/gtest.h>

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
    EXPECT_TRUE(SetAPIServerPort(saved_));
    unsetenv(kVariable);
  }
  int saved_ = 0;
};

TEST_F(PortTest, TakesAGivenPortOrTheEnvironment) {
  EXPECT_EQ(APIServerPort(), 18080);
  ASSERT_TRUE(SetAPIServerPort(0));  // no variable: unchanged
  EXPECT_EQ(APIServerPort(), 18080);

  setenv(kVariable, "19080", 1);
  ASSERT_TRUE(SetAPIServerPort(0));
  EXPECT_EQ(APIServerPort(), 19080);
  setenv(kVariable, "+19081", 1);
  ASSERT_TRUE(SetAPIServerPort(0));
  EXPECT_EQ(APIServerPort(), 19081);

  ASSERT_TRUE(SetAPIServerPort(20080));  // a given port wins over the variable
  EXPECT_EQ(APIServerPort(), 20080);
  ASSERT_TRUE(SetAPIServerPort(-1));  // the range is not checked
  EXPECT_EQ(APIServerPort(), -1);
}

TEST_F(PortTest, UnparsableEnvironmentFailsAndKeepsThePort) {
  ASSERT_TRUE(SetAPIServerPort(20080));
  for (const char* value : {"abc", "", "19080x", " 19080", "0x4e20", "1e4", "+-1", "99999999999"}) {
    SCOPED_TRACE(value);
    setenv(kVariable, value, 1);
    auto set = SetAPIServerPort(0);
    ASSERT_FALSE(set.has_value());
    EXPECT_EQ(set.error(), "paser env BRIMVALE_API_SERVER_PORT error.");
    EXPECT_EQ(APIServerPort(), 20080);
  }
}

// The model server port shares the reading rules; this checks it is a
// setting of its own, under its own variable.
TEST(ModelServerPort, GivenPortOrItsOwnVariable) {
  constexpr const char* kModelVariable = "BRIMVALE_MODEL_SERVER_PORT";
  unsetenv(kModelVariable);
  EXPECT_EQ(ModelServerPort(), 8000);
  ASSERT_TRUE(SetModelServerPort(0));
  EXPECT_EQ(ModelServerPort(), 8000);
  setenv(kModelVariable, "word", 1);
  auto set = SetModelServerPort(0);
  ASSERT_FALSE(set.has_value());
  EXPECT_EQ(set.error(), "paser env BRIMVALE_MODEL_SERVER_PORT error.");
  EXPECT_EQ(ModelServerPort(), 8000);
  ASSERT_TRUE(SetModelServerPort(8001));  // the variable is not read
  EXPECT_EQ(ModelServerPort(), 8001);
  setenv(kModelVariable, "9000", 1);
  ASSERT_TRUE(SetModelServerPort(0));
  EXPECT_EQ(ModelServerPort(), 9000);
  EXPECT_EQ(APIServerPort(), 18080);
  unsetenv(kModelVariable);
}

}  // namespace
}  // namespace quellith::v1
