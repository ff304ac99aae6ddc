#include "util/common/node_env.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace quellith::util {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class NodeEnvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/quellith-nodeenv-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    path_ = dir_ + "/duzed-quellith.env";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  void Write(const std::string& text) { std::ofstream(path_, std::ios::trunc) << text; }
  std::string Read() const {
    std::ifstream in(path_);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::string dir_;
  std::string path_;
};

TEST_F(NodeEnvTest, ReadersGiveTheValues) {
  Write(
      "# node settings\n"
      "NODE_IP=\"10.0.0.5\"\n"
      "NODE_TYPE=end-side\n"
      "Verification_Code=0427\n"
      "NETWORK_CARD= eth0 ,wlan0,\n");
  EXPECT_EQ(GetIPFromLocalConfig(path_), "10.0.0.5");
  EXPECT_EQ(GetNodeTypeFromLocalConfig(path_), "end-side");
  EXPECT_EQ(GetVerificationCodeFromLocalConfig(path_), "0427");
  EXPECT_THAT(*GetNetworkCardsFromLocalConfig(path_), ElementsAre("eth0", "wlan0", ""));
}

TEST_F(NodeEnvTest, ReadersFailWithTheirTexts) {
  // Keys present but empty.
  Write("NODE_IP=\nNODE_TYPE=\nVerification_Code=\nNETWORK_CARD=\n");
  EXPECT_EQ(GetIPFromLocalConfig(path_).error(),
            "get node ip from share-quellith.env file failed.");
  EXPECT_EQ(GetNodeTypeFromLocalConfig(path_).error(),
            "get node_type from share-quellith.env file failed.");
  EXPECT_EQ(GetVerificationCodeFromLocalConfig(path_), "");
  EXPECT_THAT(*GetNetworkCardsFromLocalConfig(path_), ElementsAre(""));

  // Keys missing.
  Write("OTHER=1\n");
  EXPECT_EQ(GetIPFromLocalConfig(path_).error(),
            "get node ip from share-quellith.env file failed.");
  EXPECT_EQ(GetNodeTypeFromLocalConfig(path_).error(),
            "get node type from share-quellith.env file failed.");
  EXPECT_EQ(GetVerificationCodeFromLocalConfig(path_).error(),
            "get verification code from share-quellith.env file failed.");
  EXPECT_EQ(GetNetworkCardsFromLocalConfig(path_).error(),
            "get network card info from share-quellith.env file failed.");

  // File missing.
  const std::string absent = dir_ + "/absent.env";
  EXPECT_THAT(GetIPFromLocalConfig(absent).error(),
              HasSubstr("get node ip from share-quellith.env file failed, cannot open file="));
  EXPECT_THAT(GetNodeTypeFromLocalConfig(absent).error(),
              HasSubstr("get node type from share-quellith.env file failed, cannot open"));
  EXPECT_THAT(GetVerificationCodeFromLocalConfig(absent).error(),
              HasSubstr("get verification code from share-quellith.env file failed, cannot"));
  EXPECT_THAT(GetNetworkCardsFromLocalConfig(absent).error(),
              HasSubstr("get network card info from share-quellith.env file failed, cannot"));
}

TEST_F(NodeEnvTest, WritersRewriteOneKey) {
  Write("NODE_IP=1.1.1.1\nNODE_TYPE=server\nVerification_Code=\n");
  ASSERT_TRUE(SetIpToLocalConfig("10.0.0.9", path_).has_value());
  ASSERT_TRUE(SetNodeTypeToLocalConfig("end-side", path_).has_value());
  EXPECT_EQ(SetVerificationCodeToLocalConfig("4321", path_), "set verification code success.");
  EXPECT_EQ(Read(), "NODE_IP=10.0.0.9\nNODE_TYPE=end-side\nVerification_Code=4321\n");
  EXPECT_EQ(GetIPFromLocalConfig(path_), "10.0.0.9");

  EXPECT_EQ(SetIpToLocalConfig("1#2", path_).error(),
            "modify config file failed, invalid character in newValue");
  Write("NODE_TYPE=server\n");
  EXPECT_EQ(SetIpToLocalConfig("10.0.0.9", path_).error(),
            "modify config file failed, not found key filed=NODE_IP from share-quellith.env file.");
}

}  // namespace
}  // namespace quellith::util
