#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "cmd/agent/app/command.h"
#include "pkg/api/v1/port.h"
#include "util/cliflags/testing/flag_cases.h"
#include "util/log/log_capture.h"

namespace quellith::agent_app {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// What the start-up handed to the cycles, when it got that far.
struct Started {
  bool cycles = false;
  std::chrono::seconds interval{-1};
  int64_t cpu_reserve = -1;
  int64_t mem_reserve = -1;
  std::chrono::seconds clean{-1};
  int password_reads = 0;
};

int RunAgent(std::vector<std::string> args, Started& started, bool has_password = true) {
  Environment environment;
  environment.heartbeat_address = "127.0.0.1:0";
  environment.admin_password = [&]() -> Result<std::string> {
    ++started.password_reads;
    if (!has_password) {
      return std::unexpected(
          std::string("read admin password failed, neither BRIMVALE_ADMIN_PASSWORD nor the "
                      "password file is set"));
    }
    return "Pass-word-123";
  };
  environment.run_cycles = [&](manager::ManagerInterface&, std::chrono::seconds interval) {
    started.cycles = true;
    started.interval = interval;
  };
  environment.wait_for_stop = [] {};
  environment.extra_manager_options = {[&](manager::Manager& m) {
    started.cpu_reserve = m.cpuReserve;
    started.mem_reserve = m.memReserve;
    started.clean = m.cleanIntervalTime;
  }};
  args.insert(args.begin(), "share-quellith-agent");
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  return Main(static_cast<int>(argv.size()), argv.data(), environment);
}

TEST(AgentProgram, CommandLinesEndWithTheirStatusAndText) {
  constexpr const char* kTwice = "Agent start failed, Agent start failed, ";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string text;  // logged, or "" for none to check
    bool cycles;
    bool has_password = true;
  };
  const std::vector<Case> cases = {
      {{"--help"}, 0, "", false},
      {{"--no-such-flag"}, 1, "The following argument was not expected: --no-such-flag", false},
      {{"-s", "ten"}, 1, "ten", false},
      {{"-t", "end-side"},
       0,
       "Agent normal exiting, local ip=, node_type=end-side, not need to run agent.",
       false,
       false},
      {{}, 1, "Agent running error, unsupport params --node-type.", false},
      {{"-t", "Server", "-i", "198.18.0.1"},
       1,
       "Agent running error, unsupport params --node-type.",
       false},
      {{"-t", "server"},
       1,
       std::string(kTwice) + "param node-ip is nil, please input --node-ip params.",
       false},
      {{"--node-type", "server", "--node-ip", "300.1.1.1"},
       1,
       std::string(kTwice) + "300.1.1.1 is invalid ip address.",
       false},
      {{"-t", "server", "-i", "198.18.0.1", "-c", "2q"},
       1,
       "Agent start failed, parse cpu-reserve error, ",
       false},
      {{"-t", "server", "-i", "198.18.0.1", "-m", "10Ei"},
       1,
       "Agent start failed, parse mem-reserve error, ",
       false},
      // Settings no node can use are refused at start, naming the flag.
      {{"-t", "server", "-i", "198.18.0.1", "-c", "-2"},
       1,
       "Agent start failed, parse cpu-reserve error, the reserve must not be negative: -2",
       false},
      {{"-t", "server", "-i", "198.18.0.1", "--mem-reserve=-1Gi"},
       1,
       "Agent start failed, parse mem-reserve error, the reserve must not be negative: -1Gi",
       false},
      {{"-t", "server", "-i", "198.18.0.1", "-p", "70000"},
       1,
       "--model-server-port: 70000 is out of range: a port (0 for the default) must be from 0 "
       "to 65535",
       false},
      {{"-t", "server", "-i", "198.18.0.1", "--model-server-port=-1"},
       1,
       "--model-server-port: -1 is out of range",
       false},
      {{"-t", "end-side", "-s", "-1"},
       1,
       "--sync-interval-time: -1 is out of range: an interval must be from 0 to 3153600000 "
       "seconds (36500 days)",
       false},
      {{"-t", "server", "-i", "198.18.0.1", "--clean-interval-time=-5s"},
       1,
       "Agent start failed, parse clean-interval-time error, invalid input: durationStr contains "
       "invalid characters.",
       false},
      {{"-t", "server", "-i", "198.18.0.1", "-l", ""},
       1,
       "Agent start failed, parse clean-interval-time error, invalid input: durationStr contains "
       "invalid characters.",
       false},
      {{"-t", "server", "-i", "198.18.0.1"},
       1,
       "Agent start failed, read admin password failed, ",
       false,
       false},
      {{"-t", "end-side", "--resources-collect-enable", "-i", "198.18.0.1"},
       1,
       "Agent start failed, read admin password failed, ",
       false,
       false},
      {{"-t", "server", "-i", "198.18.0.1", "-s", "0", "--metrics-threshold", "0.5",
        "--alert-interval-time", "3m", "-v", "2"},
       0,
       "Agent main start running...",
       true},
      {{"-t", "end-side", "--resources-collect-enable", "-i", "fd00::1"}, 0, "", true},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& arg : c.args) joined += arg + " ";
    SCOPED_TRACE(joined);
    log::LogCapture logs;
    Started started;
    EXPECT_EQ(RunAgent(c.args, started, c.has_password), c.status);
    EXPECT_THAT(logs.Text(), HasSubstr(c.text));
    EXPECT_EQ(started.cycles, c.cycles);
    EXPECT_THAT(logs.Text(), Not(HasSubstr("Pass-word-123")));
    if (c.args.size() == 2 && c.args[1] == "end-side") EXPECT_EQ(started.password_reads, 0);
  }
}

TEST(AgentProgram, StartValuesReachTheManager) {
  struct Case {
    std::vector<std::string> args;
    int64_t cpu;
    int64_t mem;
    std::chrono::seconds clean;
    std::chrono::seconds interval;
  };
  using std::chrono::seconds;
  const Case cases[] = {
      {{"-c", "2", "-m", "1Gi"}, 2000, 1073741824, seconds(0), seconds(10)},
      {{"-c", "250m", "-m", "500M", "-l", "1d", "-s", "0"},
       250,
       500000000,
       seconds(86400),
       seconds(0)},
      {{"--cpu-reserve=1.5", "-l", "0s", "-s", "3153600000"},
       1500,
       0,
       seconds(0),
       seconds(3153600000)},
      {{"-c", "0", "-m", "0"}, 0, 0, seconds(0), seconds(10)},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-t", "server", "-i", "198.18.0.1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.args.front());
    Started started;
    ASSERT_EQ(RunAgent(args, started), 0);
    EXPECT_EQ(started.cpu_reserve, c.cpu);
    EXPECT_EQ(started.mem_reserve, c.mem);
    EXPECT_EQ(started.clean, c.clean);
    EXPECT_EQ(started.interval, c.interval);
  }
}

TEST(AgentProgram, ModelServerPortComesFromTheFlagOrTheEnvironment) {
  Started started;
  setenv("BRIMVALE_MODEL_SERVER_PORT", "word", 1);
  log::LogCapture logs;
  EXPECT_EQ(RunAgent({"-t", "server", "-i", "198.18.0.1"}, started), 1);
  EXPECT_THAT(logs.Text(),
              HasSubstr("Agent start failed, paser env BRIMVALE_MODEL_SERVER_PORT error."));
  EXPECT_EQ(v1::ModelServerPort(), 8000);
  EXPECT_EQ(RunAgent({"-t", "server", "-i", "198.18.0.1", "-p", "8001"}, started), 0);
  EXPECT_EQ(v1::ModelServerPort(), 8001);
  setenv("BRIMVALE_MODEL_SERVER_PORT", "9000", 1);
  EXPECT_EQ(RunAgent({"-t", "server", "-i", "198.18.0.1"}, started), 0);
  EXPECT_EQ(v1::ModelServerPort(), 9000);
  unsetenv("BRIMVALE_MODEL_SERVER_PORT");
}

// Every duration setting of the agent across the longest value it takes
// and the points where its arithmetic would wrap: taken values reach the
// cycles as given; the others end the start, naming the flag, before any
// cycle runs.
TEST(AgentProgram, DurationSettingsAcrossTheirLimits) {
  struct Setting {
    std::string flag;
    const std::vector<cliflags::testing::DurationCase>& cases;
    std::chrono::seconds Started::*reaches;
  };
  const Setting settings[] = {
      {"--sync-interval-time", cliflags::testing::IntervalSecondsCases(), &Started::interval},
      {"--clean-interval-time", cliflags::testing::DurationTextCases(), &Started::clean},
  };
  for (const Setting& setting : settings) {
    for (const auto& c : setting.cases) {
      SCOPED_TRACE(setting.flag + " " + c.text);
      log::LogCapture logs;
      Started started;
      const int status =
          RunAgent({"-t", "server", "-i", "198.18.0.1", setting.flag + "=" + c.text}, started);
      if (c.seconds) {
        EXPECT_EQ(status, 0) << logs.Text();
        EXPECT_EQ(started.*setting.reaches, std::chrono::seconds(*c.seconds));
      } else {
        EXPECT_EQ(status, 1);
        EXPECT_FALSE(started.cycles);
        EXPECT_THAT(logs.Text(), HasSubstr(setting.flag.substr(2)));
      }
    }
  }
}

TEST(AgentProgram, ModelServerPortFromTheEnvironmentMustBeAPort) {
  for (const char* value : {"70000", "-1", "0"}) {
    SCOPED_TRACE(value);
    setenv("BRIMVALE_MODEL_SERVER_PORT", value, 1);
    log::LogCapture logs;
    Started started;
    EXPECT_EQ(RunAgent({"-t", "server", "-i", "198.18.0.1"}, started), 1);
    EXPECT_THAT(logs.Text(),
                HasSubstr("Agent start failed, BRIMVALE_MODEL_SERVER_PORT=" + std::string(value) +
                          " error, the model server port must be from 1 to 65535"));
    EXPECT_FALSE(started.cycles);
  }
  unsetenv("BRIMVALE_MODEL_SERVER_PORT");
  (void)v1::SetModelServerPort(8000);
}

// The built program: help and a rejected command line end before the
// heartbeat starts, so nothing listens.
TEST(AgentProgram, TheBuiltProgramHelpsAndRejects) {
  struct Case {
    std::string args;
    int status;
    std::string output;
  };
  const Case cases[] = {
      {"--help", 0, "duzed-quellith agent which manager share-quellith all resources"},
      {"--help", 0,
       "Auto cleanning jobs which created by user after clean-interval-time, if "
       "clean-interval-time=\"0s\" or \"<0s\" it will not clean data."},
      {"-s nope", 1, "nope"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    FILE* pipe = popen((std::string(AGENT_BINARY) + " " + c.args + " 2>&1").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    const int status = pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.status);
    EXPECT_THAT(output, HasSubstr(c.output));
  }
}

}  // namespace
}  // namespace quellith::agent_app
