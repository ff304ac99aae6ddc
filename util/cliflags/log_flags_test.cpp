#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>
#include <unistd.h>
#include <CLI/CLI.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "util/cliflags/cliflags.h"
#include "util/cliflags/testing/flag_cases.h"
#include "util/log/log.h"

namespace quellith::cliflags {
namespace {

using ::testing::HasSubstr;

TEST(LogFlags, TheLogFileSizeIsTakenWithinItsRangeAndRefusedBeyondNamingTheFlag) {
  struct SizeCase {
    std::string text;
    std::optional<int64_t> mib;  // none: refused
  };
  const SizeCase cases[] = {{"1", 1},
                            {"20", 20},
                            {"1024", 1024},
                            {"0", std::nullopt},
                            {"-1", std::nullopt},
                            {"1025", std::nullopt},
                            {"9223372036854775807", std::nullopt}};
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.text);
    LogOptions options;
    auto parsed = testing::Parse(
        [&](CLI::App& app) { AddLogFlags(app, options); },
        {"--log-file", "/var/lib/x/agent.log", "--log-file-max-size", c.text, "-v", "5"});
    if (c.mib) {
      EXPECT_FALSE(parsed.status.has_value()) << parsed.log;
      EXPECT_EQ(options.file_max_mib, *c.mib);
      EXPECT_EQ(options.file, "/var/lib/x/agent.log");
      EXPECT_EQ(options.verbosity, 5);
    } else {
      EXPECT_EQ(parsed.status, 1);
      EXPECT_THAT(parsed.log, HasSubstr("--log-file-max-size: " + c.text +
                                        " is out of range: a log file's size must be from 1 to "
                                        "1024 MiB"));
    }
  }
  LogOptions defaults;
  EXPECT_FALSE(
      testing::Parse([&](CLI::App& app) { AddLogFlags(app, defaults); }, {}).status.has_value());
  EXPECT_EQ(defaults.file, "");
  EXPECT_EQ(defaults.file_max_mib, kDefaultLogFileMiB);
}

TEST(LogFlags, ANamedFileReceivesTheLines) {
  char name[] = "/tmp/log-flags-XXXXXX";
  ASSERT_NE(::mkdtemp(name), nullptr);
  const std::filesystem::path dir = name;
  const auto previous = spdlog::default_logger();
  const int verbosity = log::Verbosity();
  LogOptions options{.verbosity = 3, .file = (dir / "scheduler.log").string(), .file_max_mib = 1};
  ASSERT_TRUE(UseLogOptions(options).has_value());
  log::Info("Scheduler serving on port {}", 10202);
  EXPECT_EQ(log::Verbosity(), 3);
  spdlog::set_default_logger(previous);
  log::SetVerbosity(verbosity);
  std::ifstream file(dir / "scheduler.log");
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_THAT(text.str(), HasSubstr("Scheduler serving on port 10202"));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quellith::cliflags
