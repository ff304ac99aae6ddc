#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "pkg/externalapiserver/server-manager/systemd.h"
#include "test/systemctl/recording_systemctl.h"

namespace quellith::servermanager {
namespace {

using testfixture::RecordingSystemctl;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

SystemdCommands Commands(const RecordingSystemctl& systemd, bool with_sudo = true) {
  return SystemdCommands{.systemctl = systemd.SystemctlPath(),
                         .sudo = with_sudo ? systemd.SudoPath() : "",
                         .limit = std::chrono::seconds(10)};
}

// Gone, or a zombie that only waits for its new parent to reap it.
bool ProcessEnded(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  const size_t paren = text.rfind(')');
  return paren != std::string::npos && text.size() > paren + 2 && text[paren + 2] == 'Z';
}

TEST(ExecSystemdCommand, RunsExactArgumentVectors) {
  struct Case {
    std::string action;
    bool with_sudo;
    std::string want_call;
    std::string want_output;
  };
  const Case cases[] = {
      {"start", true, "sudo systemctl start share-quellith-agent", ""},
      {"disable", true, "sudo systemctl disable share-quellith-agent",
       "Removed symlink for share-quellith-agent."},
      {"restart", false, "systemctl restart share-quellith-agent", ""},
      // Property reads never go through sudo; the value comes alone.
      {"ActiveState", true, "systemctl show -p ActiveState share-quellith-agent", "active"},
      {"UnitFileState", true, "systemctl show -p UnitFileState share-quellith-agent", "enabled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want_call);
    RecordingSystemctl systemd;
    systemd.SetState("share-quellith-agent", true, true);
    auto out = ExecSystemdCommand(Commands(systemd, c.with_sudo), c.action, "share-quellith-agent");
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_EQ(*out, c.want_output);
    EXPECT_THAT(systemd.Calls(), ElementsAre(c.want_call));
  }

  RecordingSystemctl systemd;
  auto model = ExecSystemdCommand(Commands(systemd), "restart", "tritonserver.service");
  ASSERT_TRUE(model.has_value()) << model.error();
  EXPECT_THAT(systemd.Calls(), ElementsAre("sudo systemctl restart tritonserver.service"));
  EXPECT_TRUE(systemd.IsActive("tritonserver.service"));
}

TEST(ExecSystemdCommand, FailureNamesActionAndUnitWithoutTheOutput) {
  RecordingSystemctl systemd;
  systemd.FailOn("stop", "share-quellith-scheduler");
  auto out = ExecSystemdCommand(Commands(systemd), "stop", "share-quellith-scheduler");
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(), "stop share-quellith-scheduler service failed, error exit status 1");

  systemd.FailOn("show", "share-quellith-agent");
  auto read = IsServiceEnable(Commands(systemd), "share-quellith-agent");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), "UnitFileState share-quellith-agent service failed, error exit status 1");

  SystemdCommands missing = Commands(systemd);
  missing.systemctl = systemd.Dir() + "/no-such-systemctl";
  missing.sudo.clear();
  auto absent = ExecSystemdCommand(missing, "start", "share-quellith-agent");
  ASSERT_FALSE(absent.has_value());
  EXPECT_THAT(absent.error(),
              HasSubstr("start share-quellith-agent service failed, error start failed, "));
}

TEST(ExecSystemdCommand, RefusesNamesOutsideTheListsBeforeAnyRun) {
  struct Case {
    std::string action, unit;
  };
  const Case cases[] = {
      {"reload", "share-quellith-agent"},
      {"start", "sshd.service"},
      {"start", "share-quellith-agent; reboot"},
      {"--now", "share-quellith-agent"},
      {"kill", "share-quellith-apiserver"},
      {"MainPID", "share-quellith-agent"},
      {"", "share-quellith-agent"},
      {"start", ""},
  };
  RecordingSystemctl systemd;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action + " " + c.unit);
    auto out = ExecSystemdCommand(Commands(systemd), c.action, c.unit);
    ASSERT_FALSE(out.has_value());
    EXPECT_THAT(out.error(), HasSubstr(c.action + " " + c.unit + " service failed, error the "));
  }
  EXPECT_THAT(systemd.Calls(), IsEmpty());
}

TEST(ExecSystemdCommand, HangingRunIsEndedAtTheLimitWithItsChildren) {
  RecordingSystemctl systemd;
  systemd.Hang();
  SystemdCommands commands = Commands(systemd);
  // Long enough for the two scripts to start their child even on a busy
  // machine, far shorter than the real limit.
  commands.limit = std::chrono::seconds(3);
  const auto start = std::chrono::steady_clock::now();
  auto out = ExecSystemdCommand(commands, "restart", "share-quellith-networking");
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(out.has_value());
  EXPECT_THAT(out.error(), HasSubstr("restart share-quellith-networking service failed, error "
                                     "time limit of 3000ms passed"));
  EXPECT_LT(took, commands.limit + std::chrono::seconds(5));
  // The script ran under sudo and started a child of its own: both are gone.
  const int child = systemd.HangChildPid();
  ASSERT_NE(child, 0);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!ProcessEnded(child) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(ProcessEnded(child));
}

TEST(SystemdFromSettings, RootRunsSystemctlDirectly) {
  struct Case {
    std::string sudo;
    uid_t euid;
    std::string want;
  };
  const Case cases[] = {{"/usr/bin/sudo", 1000, "/usr/bin/sudo"},
                        {"/usr/bin/sudo", 0, ""},
                        {"", 1000, ""},
                        {"/bin/doas", 0, ""}};
  for (const auto& c : cases) {
    const auto commands = SystemdFromSettings("/usr/bin/systemctl", c.sudo, c.euid);
    EXPECT_EQ(commands.sudo, c.want) << c.sudo << " as " << c.euid;
    EXPECT_EQ(commands.systemctl, "/usr/bin/systemctl");
    EXPECT_EQ(commands.limit, kSystemdLimit);
  }
}

TEST(IsCloseServices, ClosedOnlyWhenSomeDaemonIsNeitherActiveNorEnabled) {
  struct State {
    bool active, enabled;
  };
  constexpr State kOpen{true, true}, kActive{true, false}, kEnabled{false, true},
      kClosed{false, false};
  struct Case {
    std::string name;
    State networking, agent, scheduler, apiserver;
    bool want_closed;
  };
  const Case cases[] = {
      {"all open", kOpen, kOpen, kOpen, kOpen, false},
      {"active but disabled counts as open", kActive, kActive, kActive, kOpen, false},
      {"enabled but inactive counts as open", kEnabled, kEnabled, kEnabled, kOpen, false},
      {"all closed", kClosed, kClosed, kClosed, kClosed, true},
      {"only the scheduler closed", kOpen, kEnabled, kClosed, kOpen, true},
      {"only the networking daemon closed", kClosed, kOpen, kOpen, kOpen, true},
      {"the API server's unit is not tested", kOpen, kOpen, kOpen, kClosed, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSystemctl systemd;
    systemd.SetState("share-quellith-networking", c.networking.active, c.networking.enabled);
    systemd.SetState("share-quellith-agent", c.agent.active, c.agent.enabled);
    systemd.SetState("share-quellith-scheduler", c.scheduler.active, c.scheduler.enabled);
    systemd.SetState("share-quellith-apiserver", c.apiserver.active, c.apiserver.enabled);
    auto closed = IsCloseServices(Commands(systemd));
    ASSERT_TRUE(closed.has_value()) << closed.error();
    EXPECT_EQ(*closed, c.want_closed);
    for (const auto& call : systemd.Calls()) EXPECT_THAT(call, Not(HasSubstr("apiserver")));
  }

  // The answer comes at the first closed unit, and a failed read is the error.
  RecordingSystemctl systemd;
  EXPECT_EQ(IsCloseServices(Commands(systemd)), true);
  EXPECT_THAT(systemd.Calls(),
              ElementsAre("systemctl show -p ActiveState share-quellith-networking",
                          "systemctl show -p UnitFileState share-quellith-networking"));
  systemd.SetState("share-quellith-networking", true, true);
  systemd.FailOn("show", "share-quellith-agent");
  auto failed = IsCloseServices(Commands(systemd));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "ActiveState share-quellith-agent service failed, error exit status 1");
}

}  // namespace
}  // namespace quellith::servermanager
