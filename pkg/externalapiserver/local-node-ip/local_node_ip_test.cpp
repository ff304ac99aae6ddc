#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "pkg/externalapiserver/local-node-ip/local_node_ip.h"
#include "test/systemctl/recording_systemctl.h"
#include "util/common/hostname.h"

namespace quellith::localnodeip {
namespace {

using testfixture::RecordingSystemctl;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::string_view kEnv =
    "# this node\nNODE_IP=192.0.2.1\nNODE_TYPE=end-side\nVerification_Code=4711\n"
    "NETWORK_CARD=usb\n";

class LocalNodeIpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/quellith-local-ip-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    env_ = dir_ + "/duzed-quellith.env";
    std::ofstream(env_) << kEnv;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Env() const {
    std::ifstream in(env_);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  ino_t Inode() const {
    struct stat info {};
    stat(env_.c_str(), &info);
    return info.st_ino;
  }
  servermanager::SystemdCommands Systemd() const {
    return {.systemctl = systemd_.SystemctlPath(),
            .sudo = systemd_.SudoPath(),
            .limit = std::chrono::seconds(10)};
  }

  std::string dir_, env_;
  RecordingSystemctl systemd_;
};

TEST_F(LocalNodeIpTest, SetNodeIpWritesOnlyTheKeyAndRestartsInTheBackground) {
  const ino_t before = Inode();
  auto set = SetNodeIpAndRestartServices("192.0.2.33", Systemd(), env_);
  ASSERT_TRUE(set.has_value()) << set.error();
  EXPECT_EQ(*set, "setting node ip to share-quellith.env success.");
  std::string want(kEnv);
  want.replace(want.find("192.0.2.1"), 9, "192.0.2.33");
  EXPECT_EQ(Env(), want);
  EXPECT_NE(Inode(), before) << "the file is replaced whole, not written over";

  const std::string last = "sudo systemctl restart share-quellith-apiserver";
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (systemd_.Calls().size() < 8 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_THAT(systemd_.Calls(),
              ElementsAre("sudo systemctl enable share-quellith-networking",
                          "sudo systemctl enable share-quellith-agent",
                          "sudo systemctl enable share-quellith-scheduler",
                          "sudo systemctl enable share-quellith-apiserver",
                          "sudo systemctl restart share-quellith-networking",
                          "sudo systemctl restart share-quellith-agent",
                          "sudo systemctl restart share-quellith-scheduler", last));
}

TEST_F(LocalNodeIpTest, SetNodeIpRefusesAnythingButDottedIPv4) {
  struct Case {
    std::string ip, want;
  };
  const Case cases[] = {
      {"10.0.0", "10.0.0 is invalid ip address."},
      {"192.0.2.1 ", "192.0.2.1  is invalid ip address."},
      {"192.0.2.1 #x", "192.0.2.1 #x is invalid ip address."},
      {"192.0.2.1\nNODE_TYPE=server", "192.0.2.1\nNODE_TYPE=server is invalid ip address."},
      {"", " is invalid ip address."},
      {"2001:db8::1", "2001:db8::1 is not an IPv4 address, the node ip must be one."},
      {"::ffff:192.0.2.9", "::ffff:192.0.2.9 is not an IPv4 address, the node ip must be one."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ip);
    auto set = SetNodeIpAndRestartServices(c.ip, Systemd(), env_);
    ASSERT_FALSE(set.has_value());
    EXPECT_EQ(set.error(), c.want);
    EXPECT_EQ(Env(), kEnv);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_THAT(systemd_.Calls(), IsEmpty());
}

TEST_F(LocalNodeIpTest, HostNameAndNodeIp) {
  auto host = util::GetHostName();
  ASSERT_TRUE(host.has_value());
  auto info = GetLocalNodeIpInfo(false, env_);
  ASSERT_TRUE(info.has_value()) << info.error();
  EXPECT_EQ(*info, R"({"hostname":")" + *host + R"(","ip":"192.0.2.1"})");

  std::ofstream(env_, std::ios::trunc) << "NODE_TYPE=server\n";
  auto missing = GetLocalNodeIpInfo(false, env_);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "get node ip from share-quellith.env file failed.");
}

}  // namespace
}  // namespace quellith::localnodeip
