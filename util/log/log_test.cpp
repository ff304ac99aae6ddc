#include "util/log/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "util/log/log_capture.h"

namespace quellith::log {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;

TEST(LogLine, ALongTextIsCutToTheBoundAndMarkedWithItsSize) {
  struct LineCase {
    std::string text;
    std::string whole;  // what the line holds when it is not cut
  };
  const std::string sixty_kb(60 * 1024, 'x');
  // A three-byte sequence across the bound is left out whole.
  const std::string straddling = std::string(kMaxLineBytes - 1, 'a') + "\xe2\x80\xa8" + "tail";
  const LineCase cases[] = {
      {"short line", "short line"},
      {std::string(kMaxLineBytes, 'y'), std::string(kMaxLineBytes, 'y')},
      {sixty_kb, ""},
      {straddling, ""},
  };
  for (const auto& c : cases) {
    std::string cut;
    const std::string_view line = LineText(c.text, cut);
    if (!c.whole.empty()) {
      EXPECT_EQ(line, c.whole);
      continue;
    }
    EXPECT_LE(line.size(), kMaxLineBytes + 32) << c.text.size();
    EXPECT_THAT(std::string(line), EndsWith(fmt::format("... ({} bytes)", c.text.size())));
    EXPECT_EQ(line.find("\xe2\x80"), std::string_view::npos);
  }
}

TEST(LogLine, EveryLevelWritesAtMostTheBound) {
  const std::string value(60 * 1024, 'v');
  LogCapture logs;
  Info("send notice failed, origin {}", value);
  Warning("{}", value);
  Error("job {} failed", value);
  const std::string text = logs.Text();
  EXPECT_THAT(text, HasSubstr("vvv... (61440 bytes)"));
  std::istringstream lines(text);
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    EXPECT_LE(line.size(), kMaxLineBytes + 128) << line.substr(0, 80);
  }
  EXPECT_EQ(count, 3);
}

// The process's logger for one case: the file logger it installs is put
// back to what it was.
class RotatingFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/log-rotation-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    dir_ = name;
    previous_ = spdlog::default_logger();
  }
  void TearDown() override {
    spdlog::set_default_logger(previous_);
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
  std::shared_ptr<spdlog::logger> previous_;
};

TEST_F(RotatingFileTest, FilesKeepTheirSizeAndOnlyTheNewestCopies) {
  const std::filesystem::path path = dir_ / "agent.log";
  constexpr size_t kMaxBytes = 8 * 1024;
  ASSERT_TRUE(ToRotatingFile(path.string(), kMaxBytes, 2).has_value());
  // Four full files' worth, with lines of every size up to past the bound.
  for (int i = 0; i < 400; ++i) {
    Info("line {} {}", i, std::string(static_cast<size_t>(i) * 13 % 300, 'r'));
  }
  Info("{}", std::string(60 * 1024, 'L'));  // one line beyond a file's size
  Info("the last line");
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    ++files;
    EXPECT_LE(entry.file_size(), kMaxBytes) << entry.path();
  }
  EXPECT_EQ(files, 3u);  // agent.log, agent.1.log, agent.2.log
  EXPECT_TRUE(std::filesystem::exists(dir_ / "agent.1.log"));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "agent.2.log"));
  // Each line is in the file as soon as it is written.
  std::ifstream current(path);
  std::stringstream text;
  text << current.rdbuf();
  EXPECT_THAT(text.str(), HasSubstr("the last line"));
}

TEST_F(RotatingFileTest, AFileThatCannotBeOpenedIsAnErrorAndChangesNothing) {
  std::ofstream(dir_ / "plain") << "x";
  const auto before = spdlog::default_logger();
  const auto opened = ToRotatingFile((dir_ / "plain" / "x.log").string(), 1024, 2);
  ASSERT_FALSE(opened.has_value());
  EXPECT_THAT(opened.error().text(), HasSubstr("open the log file "));
  EXPECT_THAT(opened.error().text(), HasSubstr("plain/x.log failed, "));
  EXPECT_EQ(spdlog::default_logger(), before);
}

}  // namespace
}  // namespace quellith::log
