// Runs the built share-quellith-scheduler. The test process moves into a
// network namespace of its own (needs root), so the fixed heartbeat port
// 10202 is free and nothing leaves the machine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test/netns/isolate.h"
#include "test/program/child_program.h"

namespace quellith::scheduler_app {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::string_view kManaged[] = {"BRIMVALE_ADMIN_PASSWORD"};
constexpr int kHeartbeat = 10202;

struct Case {
  std::string name;
  std::vector<std::string> args;
  bool password = true;       // the administrator password setting is there
  int status = -1;            // -1: keeps running
  std::string start_failure;  // the text inside "Scheduler start failed, %s"
  bool loop = false;          // the cycles run
  std::string logged;         // another text the log holds, or ""
};

class SchedulerProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!nettest::IsolateNetwork())
      GTEST_SKIP() << "needs root to run the program in its own network";
    char dir[] = "/tmp/quellith-scheduler-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
  }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  std::unique_ptr<testprogram::ChildProgram> Start(const Case& c) {
    std::vector<std::string> env;
    if (c.password) env.push_back("BRIMVALE_ADMIN_PASSWORD=scheduler-test-pw");
    return std::make_unique<testprogram::ChildProgram>(
        SCHEDULER_BINARY, c.args, env, dir_ + "/run-" + std::to_string(++runs_) + ".log",
        /*hide_settings=*/true,
        std::vector<std::string_view>(std::begin(kManaged), std::end(kManaged)));
  }

  std::string dir_;
  int runs_ = 0;
};

TEST_F(SchedulerProgram, StartUpTable) {
  const std::string kOverflow = "1537228672809129302";  // six times it passes INT64_MAX
  const std::vector<Case> cases = {
      {"no node type: heartbeat only", {"-i", "127.0.0.1", "-v", "5"}, true, -1, "", false},
      {"end-side: heartbeat only",
       {"-i", "127.0.0.1", "-t", "end-side", "-v=5"},
       true,
       -1,
       "",
       false},
      {"server: the cycles run",
       {"--node-ip=127.0.0.1", "--node-type", "server", "-v", "5"},
       true,
       -1,
       "",
       true},
      {"interval 0 runs back to back",
       {"-i", "127.0.0.1", "-t", "server", "-s", "0", "-v", "5"},
       true,
       -1,
       "",
       true},
      {"end-side without the password: heartbeat only",
       {"-i", "127.0.0.1", "-t", "end-side"},
       false,
       -1,
       "",
       false},
      {"worker",
       {"-i", "127.0.0.1", "-t", "worker"},
       true,
       1,
       "your input --node-type=worker error, node type must in [\"server\", \"end-side\"], please "
       "check.",
       false},
      {"no IP",
       {"-t", "server"},
       true,
       1,
       "param node-ip is nil, please input --node-ip params.",
       false},
      {"IP out of range",
       {"-i", "10.0.0.300", "-t", "server"},
       true,
       1,
       "10.0.0.300 is invalid ip address.",
       false},
      {"negative interval",
       {"-i", "127.0.0.1", "-t", "server", "--sync-interval-time=-1"},
       true,
       1,
       "",
       false,
       "--sync-interval-time: -1 is out of range: an interval must be from 0 to 3153600000 "
       "seconds (36500 days)"},
      {"interval whose six-fold overflows",
       {"-i", "127.0.0.1", "-t", "server", "-s", kOverflow},
       true,
       1,
       "",
       false,
       "--sync-interval-time: " + kOverflow + " is out of range"},
      {"server without the password",
       {"-i", "127.0.0.1", "-t", "server"},
       false,
       1,
       "read admin password failed",
       false},
      {"a non-integer interval", {"-i", "127.0.0.1", "-s", "ten"}, true, 1, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto program = Start(c);
    if (c.status >= 0) {
      ASSERT_EQ(program->Wait(), c.status) << program->Log();
      if (!c.start_failure.empty()) {
        EXPECT_THAT(program->Log(), HasSubstr("Scheduler start failed, " + c.start_failure));
      }
      EXPECT_THAT(program->Log(), HasSubstr(c.logged));
      EXPECT_THAT(program->Log(), Not(HasSubstr("Scheduler running...")));
      continue;
    }
    ASSERT_TRUE(program->WaitServing(kHeartbeat, "/heartbeat")) << program->Log();
    ASSERT_TRUE(program->WaitLogged(
        "Scheduler healthy running, please check by: curl -X GET http://127.0.0.1:10202/heartbeat"))
        << program->Log();
    if (c.loop) {
      // No API server answers in this network: the cycle logs the failed
      // token fetch and the next one runs.
      EXPECT_TRUE(program->WaitLogged("Scheduler running...")) << program->Log();
      EXPECT_TRUE(program->WaitLogged("get tokens resource by api failed")) << program->Log();
    } else {
      EXPECT_THAT(program->Log(), HasSubstr("not need to run scheduler."));
      EXPECT_THAT(program->Log(), Not(HasSubstr("Scheduler running...")));
    }
    EXPECT_THAT(program->Log(), Not(HasSubstr("scheduler-test-pw")));
    EXPECT_TRUE(program->Running());
  }
}

TEST_F(SchedulerProgram, HelpShowsTheCommandLine) {
  auto program = Start({"help", {"--help"}});
  ASSERT_EQ(program->Wait(), 0);
  for (const char* text :
       {"duzed-quellith-scheduler", "-i,--node-ip", "The node's ip.", "-t,--node-type",
        "The node's node-type, node-type in [server, end-side]", "-s,--sync-interval-time",
        "The time is scheduler schedule job interval time, default is 10 second.", "-v,--v"}) {
    EXPECT_THAT(program->Log(), HasSubstr(text));
  }
}

}  // namespace
}  // namespace quellith::scheduler_app
