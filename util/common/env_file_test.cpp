#include "util/common/env_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <streambuf>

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

// An endless stream of one repeated character that counts what was taken.
class EndlessLine : public std::streambuf {
 public:
  explicit EndlessLine(std::string prefix) : prefix_(std::move(prefix)) {}
  size_t consumed() const { return consumed_; }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (!prefix_.empty()) {
      chunk_ = std::move(prefix_);
      prefix_.clear();
    } else {
      chunk_.assign(4096, 'x');
    }
    consumed_ += chunk_.size();
    setg(chunk_.data(), chunk_.data(), chunk_.data() + chunk_.size());
    return traits_type::to_int_type(*gptr());
  }

 private:
  std::string prefix_;
  std::string chunk_;
  size_t consumed_ = 0;
};

TEST_F(EnvFileTest, ALineStopsBeingReadAtItsLimit) {
  // An endless line is refused once its limit is read, not when it ends.
  EndlessLine endless("NODE_TYPE=server\nNODE_IP=");
  std::istream in(&endless);
  auto refused = GetContentWithKeywordFromStream(in, "NODE_IP");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "read content error from file: token too long");
  EXPECT_LE(endless.consumed(), 64 * 1024 + 2 * 4096);

  // The limit: 64 KiB of line before its line feed (a carriage return counts).
  const std::string longest = "NODE_IP=" + std::string(64 * 1024 - 8, '1');
  for (const std::string ending : {"", "\n", "\r"}) {
    SCOPED_TRACE(testing::PrintToString(ending));
    Write("A=1\n" + longest + ending);
    auto read = GetContentWithKeywordFromFile(path_, "NODE_IP");
    if (ending == "\r") {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error(), "read content error from file: token too long");
    } else {
      ASSERT_TRUE(read.has_value()) << read.error();
      EXPECT_EQ(*read, longest);
    }
  }
  // A long line after the wanted one is never read.
  Write("NODE_IP=1\n" + std::string(1 << 20, 'x'));
  EXPECT_EQ(GetContentWithKeywordFromFile(path_, "NODE_IP").value_or("failed"), "NODE_IP=1");
}

// What EnvValueReadsBack accepts is written and read back byte for byte;
// what it refuses would be refused, cut or changed on the way.
TEST_F(EnvFileTest, ValuesThatReadBackExactly) {
  using namespace std::string_literals;
  const std::pair<std::string, bool> cases[] = {
      {"1234", true},
      {" 12 34 ", true},
      {"a=b", true},
      {"", true},
      {"\xe4\xb8\xad\x01\x7f", true},
      {std::string(60000, '7'), true},
      {"\"1234\"", false},
      {"12\"34", false},
      {"12\0"s + "34", false},
      {"12#34", false},
      {"12\\34", false},
      {"12\t34", false},
      {"12\r", false},
      {"12\n34", false},
      {std::string(70000, '7'), false},
  };
  for (const auto& [value, reads_back] : cases) {
    SCOPED_TRACE(value.substr(0, 20));
    EXPECT_EQ(EnvValueReadsBack("Verification_Code", value), reads_back);
    if (!reads_back) continue;
    Write("NODE_IP=1\nVerification_Code=0000\n");
    ASSERT_TRUE(updateConfigKeyValue(path_, "Verification_Code", value));
    auto line = GetContentWithKeywordFromFile(path_, "Verification_Code");
    ASSERT_TRUE(line.has_value()) << line.error();
    EXPECT_EQ(EnvLineValue(*line), value);
  }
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
      {"empty value", "Verification_Code=1234\n", "Verification_Code", "", "Verification_Code=\n"},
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

// Every name of a hard-linked file sees the new text: the file is rewritten
// in place instead of being replaced by a new one under one name.
TEST_F(EnvFileTest, RewritesAHardLinkedFileForAllItsNames) {
  Write("NODE_IP=1\n# kept\n", 0640);
  const std::string other = dir_ + "/other-name.env";
  ASSERT_EQ(link(path_.c_str(), other.c_str()), 0);
  struct stat before {};
  ASSERT_EQ(stat(path_.c_str(), &before), 0);

  for (const std::string value : {"10.0.0.200", "2"}) {  // longer, then shorter
    ASSERT_TRUE(updateConfigKeyValue(other, "NODE_IP", value).has_value());
    EXPECT_EQ(Read(), "NODE_IP=" + value + "\n# kept\n");
    struct stat after {};
    ASSERT_EQ(stat(path_.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, 2u);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 2);
}

// Runs `body` in a child process with a private mount namespace of its own;
// the body returns "" on success or what went wrong. nullopt: namespaces
// are not available here (not root, or not allowed).
std::optional<std::string> InPrivateMountNamespace(const std::function<std::string()>& body) {
  if (geteuid() != 0) return std::nullopt;
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return "pipe failed";
  const pid_t child = fork();
  if (child < 0) return "fork failed";
  if (child == 0) {
    close(pipe_fds[0]);
    if (unshare(CLONE_NEWNS) != 0) _exit(77);
    std::string outcome = mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
                              ? body()
                              : std::string("making mounts private failed: ") + strerror(errno);
    (void)!write(pipe_fds[1], outcome.data(), outcome.size());
    _exit(0);
  }
  close(pipe_fds[1]);
  std::string outcome;
  char chunk[512];
  for (ssize_t n; (n = read(pipe_fds[0], chunk, sizeof chunk)) > 0;) outcome.append(chunk, n);
  close(pipe_fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) return std::nullopt;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
  return outcome;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Containers bind-mount the env file on its own; a rename cannot replace a
// mount point, so the file is rewritten in place.
TEST_F(EnvFileTest, RewritesABindMountedFile) {
  Write("NODE_IP=1\nNODE_TYPE=server\n", 0600);
  auto outcome = InPrivateMountNamespace([&]() -> std::string {
    if (mount(path_.c_str(), path_.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      return std::string("bind mount failed: ") + strerror(errno);
    }
    // The case at hand: a rename over the file is refused.
    const std::string probe = dir_ + "/probe";
    std::ofstream(probe) << "x";
    if (rename(probe.c_str(), path_.c_str()) == 0 || errno != EBUSY) {
      return "a rename over the bind-mounted file was not refused with EBUSY";
    }
    std::filesystem::remove(probe);
    for (const std::string value : {"10.0.0.200", "3"}) {
      auto updated = updateConfigKeyValue(path_, "NODE_IP", value);
      if (!updated) return updated.error();
      const std::string want = "NODE_IP=" + value + "\nNODE_TYPE=server\n";
      if (ReadFile(path_) != want) return "after " + value + ": " + ReadFile(path_);
    }
    return "";
  });
  if (!outcome) GTEST_SKIP() << "needs root and mount namespaces";
  EXPECT_EQ(*outcome, "");
  EXPECT_EQ(Read(), "NODE_IP=3\nNODE_TYPE=server\n");
  struct stat info {};
  ASSERT_EQ(stat(path_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);
}

// On a full disk a rewrite in place fails before it touches the file.
TEST_F(EnvFileTest, RewriteInPlaceOnAFullDiskKeepsTheOldText) {
  auto outcome = InPrivateMountNamespace([&]() -> std::string {
    // Eleven pages: the old file takes four, the synced copy of the new text
    // six, so the two pages more that the file itself needs are missing.
    if (mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=44k") != 0) {
      return std::string("tmpfs mount failed: ") + strerror(errno);
    }
    const std::string before = "NODE_IP=1\n" + std::string(16 * 1024 - 20, '#') + "\n";
    std::ofstream(path_, std::ios::binary) << before;
    const std::string other = dir_ + "/other-name.env";
    if (link(path_.c_str(), other.c_str()) != 0) return "link failed";
    auto updated = updateConfigKeyValue(path_, "NODE_IP", std::string(8 * 1024, '2'));
    if (updated) return "a rewrite beyond the disk's room succeeded";
    if (updated.error() !=
        "write file=" + path_ + " failed, reserve space in place: No space left on device") {
      return updated.error();
    }
    if (ReadFile(other) != before) return "the old text was changed";
    if (std::distance(std::filesystem::directory_iterator(dir_), {}) != 2) {
      return "a temporary file was left behind";
    }
    return "";
  });
  if (!outcome) GTEST_SKIP() << "needs root and mount namespaces";
  EXPECT_EQ(*outcome, "");
}

}  // namespace
}  // namespace quellith::util
