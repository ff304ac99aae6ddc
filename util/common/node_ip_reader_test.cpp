#include "util/common/node_ip_reader.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "util/common/node_env.h"

namespace quellith::util {
namespace {

class NodeIpReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/quellith-nodeip-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    path_ = dir_ + "/duzed-quellith.env";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  static void WriteAt(const std::string& path, const std::string& ip) {
    std::ofstream(path, std::ios::trunc) << "NODE_TYPE=server\nNODE_IP=" << ip << "\n";
  }

  std::string dir_;
  std::string path_;
};

// Every way the file changes under a running server is seen by the very
// next read, however fast the changes come (same size, same second).
TEST_F(NodeIpReaderTest, EveryChangeIsSeenAtTheNextRead) {
  const struct {
    const char* name;
    std::function<void(const std::string& path, const std::string& ip)> change;
  } kChanges[] = {
      {"rewritten in place",
       [](const std::string& path, const std::string& ip) { WriteAt(path, ip); }},
      {"changed by the key writer",
       [](const std::string& path, const std::string& ip) {
         ASSERT_TRUE(SetIpToLocalConfig(ip, path).has_value());
       }},
      {"renamed over",
       [](const std::string& path, const std::string& ip) {
         WriteAt(path + ".new", ip);
         std::filesystem::rename(path + ".new", path);
       }},
  };
  NodeIpReader reader;
  WriteAt(path_, "10.0.0.1");
  ASSERT_EQ(reader.Get(path_), "10.0.0.1");
  int last = 1;
  for (const auto& change : kChanges) {
    for (int round = 0; round < 3; ++round) {
      const std::string ip = "10.0.0." + std::to_string(++last);
      change.change(path_, ip);
      EXPECT_EQ(reader.Get(path_), ip) << change.name << ", round " << round;
    }
  }
}

TEST_F(NodeIpReaderTest, FailuresAreNotKeptAndPathsAreNotMixed) {
  NodeIpReader reader;
  auto missing = reader.Get(path_);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().rfind("get node ip from share-quellith.env file failed, ", 0), 0u)
      << missing.error();
  WriteAt(path_, "10.0.0.9");
  EXPECT_EQ(reader.Get(path_), "10.0.0.9");
  std::ofstream(path_, std::ios::trunc) << "NODE_IP=\n";
  auto empty = reader.Get(path_);
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error(), "get node ip from share-quellith.env file failed.");

  const std::string other = dir_ + "/other.env";
  WriteAt(path_, "10.0.0.10");
  WriteAt(other, "10.0.0.11");
  EXPECT_EQ(reader.Get(path_), "10.0.0.10");
  EXPECT_EQ(reader.Get(other), "10.0.0.11");
}

}  // namespace
}  // namespace quellith::util
