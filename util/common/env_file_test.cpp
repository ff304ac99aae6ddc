#include "util/common/env_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace quellith::util {
namespace {

using ::testing::HasSubstr;

class EnvFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/quellith-envfile-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    path_ = dir_ + "/duzed-quellith.env";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void Write(const std::string& text, mode_t mode = 0644) {
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << text;
    chmod(path_.c_str(), mode);
  }
  std::string Read() const {
    std::ifstream in(path_, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::string dir_;
  std::string path_;
};

TEST_F(EnvFileTest, ReadsTheFirstLineWhoseKeyMatchesExactly) {
  struct Case {
    std::string name, text, key, line, value;
  };
  const Case cases[] = {
      {"plain", "NODE_IP=10.0.0.5\n", "NODE_IP", "NODE_IP=10.0.0.5", "10.0.0.5"},
      {"quoted", "NODE_IP=\"10.0.0.5\"\n", "NODE_IP", "NODE_IP=\"10.0.0.5\"", "10.0.0.5"},
      {"blank after =", "NODE_IP= 10.0.0.5\n", "NODE_IP", "NODE_IP= 10.0.0.5", " 10.0.0.5"},
      {"= in value", "NODE_IP=a=b\n", "NODE_IP", "NODE_IP=a=b", "a=b"},
      {"comment skipped", "# NODE_IP=1.1.1.1\n  #NODE_IP=2.2.2.2\nNODE_IP=10.0.0.5\n", "NODE_IP",
       "NODE_IP=10.0.0.5", "10.0.0.5"},
      {"blanks around key", "\n\n  NODE_IP\t=10.0.0.5\n", "NODE_IP", "  NODE_IP\t=10.0.0.5",
       "10.0.0.5"},
      {"repeated key: first wins", "NODE_IP=1\nNODE_IP=2\n", "NODE_IP", "NODE_IP=1", "1"},
      {"longer key is another key", "NODE_IP_OLD=9\nMY_NODE_IP=8\nNODE_IP=7", "NODE_IP",
       "NODE_IP=7", "7"},
      {"value naming the key", "OTHER=NODE_IP\n", "NODE_IP", "", ""},
      {"missing", "NODE_TYPE=server\n", "NODE_IP", "", ""},
      {"line without =", "NODE_IP\n", "NODE_IP", "", ""},
      {"empty value", "NODE_IP=\n", "NODE_IP", "NODE_IP=", ""},
      {"crlf", "NODE_IP=10.0.0.5\r\n", "NODE_IP", "NODE_IP=10.0.0.5", "10.0.0.5"},
      {"only quotes", "NODE_IP=\"\"\n", "NODE_IP", "NODE_IP=\"\"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Write(c.text);
    auto line = GetContentWithKeywordFromFile(path_, c.key);
    ASSERT_TRUE(line.has_value()) << line.error();
    EXPECT_EQ(*line, c.line);
    EXPECT_EQ(EnvLineValue(*line), c.value);
  }
}

TEST_F(EnvFileTest, ReadErrors) {
  auto missing = GetContentWithKeywordFromFile(dir_ + "/absent.env", "NODE_IP");
  ASSERT_FALSE(missing.has_value());
  EXPECT_THAT(missing.error(), HasSubstr("cannot open file=" + dir_ + "/absent.env: "));

  Write(std::string(70 * 1024, 'x') + "\nNODE_IP=1\n");
  auto too_long = GetContentWithKeywordFromFile(path_, "NODE_IP");
  ASSERT_FALSE(too_long.has_value());
  EXPECT_THAT(too_long.error(), HasSubstr("read content error from file"));
}

TEST_F(EnvFileTest, RewritesEveryMatchingLineAndNothingElse) {
  struct Case {
    std::string name, before, key, value, after;
  };
  const Case cases[] = {
      {"leading blanks, quotes and trailing comment",
       "  NODE_IP=\"10.0.0.1\" #primary\nNODE_TYPE=server\n", "NODE_IP", "10.0.0.9",
       "  NODE_IP=10.0.0.9 #primary\nNODE_TYPE=server\n"},
      {"comment line untouched, both real lines rewritten",
       "# NODE_IP=1.1.1.1\nNODE_IP=1\nX=2\nNODE_IP=3", "NODE_IP", "10.0.0.9",
       "# NODE_IP=1.1.1.1\nNODE_IP=10.0.0.9\nX=2\nNODE_IP=10.0.0.9"},
      {"value with = and blanks kept", "A=1\nNETWORK_CARD=eth0\n\n", "NETWORK_CARD",
       "eth0, wlan0=x", "A=1\nNETWORK_CARD=eth0, wlan0=x\n\n"},
      {"empty value", "Verification_Code=1234\n", "Verification_Code", "",
       "Verification_Code=\n"},
      {"crlf kept", "NODE_IP=1\r\nB=2\r\n", "NODE_IP", "2", "NODE_IP=2\r\nB=2\r\n"},
      {"similar keys untouched", "NODE_IP_OLD=1\nNODE_IP=2\n", "NODE_IP", "3",
       "NODE_IP_OLD=1\nNODE_IP=3\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Write(c.before, 0640);
    auto updated = updateConfigKeyValue(path_, c.key, c.value);
    ASSERT_TRUE(updated.has_value()) << updated.error();
    EXPECT_EQ(Read(), c.after);
    struct stat info {};
    ASSERT_EQ(stat(path_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
  }
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);
}

TEST_F(EnvFileTest, RefusesBadValuesAndMissingKeysWithoutTouchingTheFile) {
  const std::string before = "NODE_IP=1\n# comment\n";
  struct Case {
    std::string key, value, want;
  };
  const Case cases[] = {
      {"NODE_IP", "1.2.3.4 # x", "invalid character in newValue"},
      {"NODE_IP", "a\nNODE_TYPE=server", "invalid character in newValue"},
      {"NODE_IP", "a\rb", "invalid character in newValue"},
      {"NODE_IP", "a\tb", "invalid character in newValue"},
      {"NODE_IP", "a\\b", "invalid character in newValue"},
      {"NODE_IP", std::string("a\0b", 3), "invalid character in newValue"},
      {"NODE=IP", "1", "invalid character in key"},
      {"", "1", "invalid character in key"},
      {"NODE_TYPE", "server", "not found key filed=NODE_TYPE from share-quellith.env file."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    Write(before);
    auto updated = updateConfigKeyValue(path_, c.key, c.value);
    ASSERT_FALSE(updated.has_value());
    EXPECT_EQ(updated.error(), c.want);
    EXPECT_EQ(Read(), before);
  }
  auto missing_file = updateConfigKeyValue(dir_ + "/absent.env", "NODE_IP", "1");
  ASSERT_FALSE(missing_file.has_value());
  EXPECT_THAT(missing_file.error(), HasSubstr("cannot open file="));
}

TEST_F(EnvFileTest, RewritesTheTargetOfASymbolicLink) {
  Write("NODE_IP=1\n");
  const std::string link = dir_ + "/link.env";
  std::filesystem::create_symlink(path_, link);
  ASSERT_TRUE(updateConfigKeyValue(link, "NODE_IP", "2").has_value());
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(Read(), "NODE_IP=2\n");
}

}  // namespace
}  // namespace quellith::util
