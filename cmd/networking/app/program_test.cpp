// The networking daemon's start-up: the command-line checks against the
// built program, and the start order in process against a stub API server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cmd/networking/app/command.h"
#include "pkg/api/v1/json.h"
#include "pkg/clientset/peers/peers.h"
#include "pkg/clientset/testing/recording_server.h"
#include "util/log/log_capture.h"
#include "util/settings/admin_password.h"

namespace quellith::networking_app {
namespace {

using clientset::testing::OkEnvelope;
using clientset::testing::RecordingServer;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kPassword = "Pass-word-123";

struct Ran {
  int status = -1;
  std::string output;
};

std::string Quoted(const std::string& arg) {
  std::string out = "'";
  for (char c : arg) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs the built program with the arguments, with or without the password
// in its environment; standard output and error together.
Ran RunProgram(const std::vector<std::string>& args, bool with_password) {
  std::string command = "env -u BRIMVALE_ADMIN_PASSWORD ";
  if (with_password) command += std::string("BRIMVALE_ADMIN_PASSWORD=") + kPassword + " ";
  command += Quoted(NETWORKING_BINARY);
  for (const auto& arg : args) command += " " + Quoted(arg);
  command += " 2>&1";
  Ran ran;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return ran;
  std::array<char, 4096> buffer{};
  size_t n = 0;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
    ran.output.append(buffer.data(), n);
  const int status = pclose(pipe);
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
}

TEST(NetworkingProgram, StartChecks) {
  constexpr const char* kFailed = "Networking start failed, ";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string text;
    bool with_password = true;
  };
  const std::vector<Case> cases = {
      {{"-t", "server"},
       1,
       std::string(kFailed) + "param node-ip is nil, please input --node-ip params."},
      {{"--node-ip", "10.0.0.300", "--node-type", "server"},
       1,
       std::string(kFailed) + "10.0.0.300 is invalid ip address."},
      {{"-i", "198.18.0.1", "-t", "worker"},
       1,
       std::string(kFailed) +
           "your input --node-type=worker error, node type must in [\"server\", \"end-side\"], "
           "please check."},
      {{"-i", "198.18.0.1", "-t", "server", "-s", "-1"},
       1,
       "--sync-interval-time: -1 is out of range: an interval must be from 0 to 3153600000 "
       "seconds (36500 days)"},
      {{"-i", "198.18.0.1", "-t", "end-side", "--sync-actions-numbers=-5"},
       1,
       "--sync-actions-numbers: -5 is out of range: the number of actions must be from 0 to "
       "100000"},
      {{"-i", "198.18.0.1", "-t", "end-side", "-a", "100001"},
       1,
       "--sync-actions-numbers: 100001 is out of range"},
      {{"-i", "198.18.0.1", "-t", "server"},
       1,
       std::string(kFailed) + "read admin password failed, ",
       false},
      // An empty type passes the checks: the registration starts (and
      // fails here, no API server answering at that loopback address).
      {{"-i", "127.0.0.22"}, 1, "Networking init running...", true},
      {{"-i", "198.18.0.1", "-s", "ten"}, 1, "ten"},
      {{"--no-such-flag"}, 1, "The following argument was not expected: --no-such-flag"},
      {{"--help"},
       0,
       "duzed-quellith networking management nodes to networking, it will allow all nodes to "
       "form a network.\n\t\tit can select leader"},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& arg : c.args) joined += arg + " ";
    SCOPED_TRACE(joined);
    if (!c.with_password && std::filesystem::exists(settings::kAdminPasswordFile)) {
      continue;  // this machine has the password file: the case cannot be shown here
    }
    const Ran ran = RunProgram(c.args, c.with_password);
    EXPECT_EQ(ran.status, c.status) << ran.output;
    EXPECT_THAT(ran.output, HasSubstr(c.text));
    EXPECT_THAT(ran.output, Not(HasSubstr(kPassword)));
  }
  const Ran help = RunProgram({"--help"}, true);
  for (const char* flag : {"-i,--node-ip", "-t,--node-type", "-n,--new-networking",
                           "-a,--sync-actions-numbers", "-s,--sync-interval-time", "-v,--v"}) {
    EXPECT_THAT(help.output, HasSubstr(flag));
  }
  EXPECT_THAT(help.output, HasSubstr("The ip of node will join networking."));
  EXPECT_THAT(help.output,
              HasSubstr("The time between networking twice synchronizations, default is 10 "
                        "second."));
}

// The start order in process: registration first, then the cycles (servers
// only), then the heartbeat.
TEST(NetworkingProgram, RegistersBeforeCyclesAndHeartbeat) {
  constexpr const char* kIP = "127.0.0.21";
  RecordingServer api(kIP, 0);
  ASSERT_TRUE(api.ok());
  api.Reply("/duzed-quellith/api/oauth/tokens", 200,
            OkEnvelope(v1::ToJson(std::string(R"([{"token":"T-local"}])"))));
  api.Reply("/duzed-quellith/api/networking/nodes", 200,
            OkEnvelope(v1::ToJson(std::string(
                R"({"numbers":1,"list":[{"id":1,"ip":"127.0.0.21","node_type":"server"}]})"))));
  // Taken, so that the heartbeat cannot listen there.
  RecordingServer taken("127.0.0.1", 0);
  ASSERT_TRUE(taken.ok());

  struct Case {
    std::vector<std::string> args;
    std::string heartbeat;
    int status;
    bool cycles;
    std::string text;
  };
  const std::string taken_address = "127.0.0.1:" + std::to_string(taken.port());
  const std::vector<Case> cases = {
      {{"-i", kIP, "-t", "server", "-s", "3", "-a", "0"},
       "127.0.0.1:0",
       0,
       true,
       "networking healthy running, please check by: curl -X GET "
       "http://127.0.0.21:10201/heartbeat"},
      {{"-i", kIP, "-t", "end-side"},
       "127.0.0.1:0",
       0,
       false,
       "Networking normal exiting, local ip=127.0.0.21, node_type=end-side, networking already "
       "init local nodes info, but not need to sync other informations."},
      {{"-i", kIP}, taken_address, 1, false, "Networking start failed, failed to start heartbeat"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    api.ClearRequests();
    log::LogCapture logs;
    Environment environment;
    environment.heartbeat_address = c.heartbeat;
    environment.admin_password = [] { return Result<std::string>(kPassword); };
    bool cycles = false;
    std::chrono::seconds interval{-1};
    environment.run_cycles = [&](networking::NetworkingNode& node, std::chrono::seconds every) {
      cycles = true;
      interval = every;
      EXPECT_EQ(node.adminToken, "T-local");  // registered before the first cycle
      EXPECT_EQ(node.syncActionsNums, 0);
    };
    environment.wait_for_stop = [] {};
    environment.extra_node_options = {[port = api.port()](networking::NetworkingNode& node) {
      node.remote = peers::NewRemote(kPassword, port, *node.executor);
    }};
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "share-quellith-networking");
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    EXPECT_EQ(Main(static_cast<int>(argv.size()), argv.data(), environment), c.status);
    EXPECT_EQ(cycles, c.cycles);
    if (c.cycles) EXPECT_EQ(interval, std::chrono::seconds(3));
    const std::string text = logs.Text();
    EXPECT_THAT(text, HasSubstr(c.text));
    EXPECT_THAT(text, HasSubstr("Networking main starting..."));
    EXPECT_LT(text.find("Networking init running..."), text.find(c.text));
    EXPECT_FALSE(api.Requests().empty());
  }
}

}  // namespace
}  // namespace quellith::networking_app
