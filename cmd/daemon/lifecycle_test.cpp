// The three daemons' start-up and stop, on one table, against the built
// programs. The test process moves into a network namespace of its own
// (needs root): the fixed heartbeat ports and the API port are free there,
// and nothing leaves the machine. A stub API server on the API port answers
// every program and can hold its replies, so that a stop request lands
// while a cycle waits on its reply.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pkg/api/v1/json.h"
#include "pkg/api/v1/port.h"
#include "pkg/clientset/testing/recording_server.h"
#include "test/netns/isolate.h"
#include "test/program/child_program.h"
#include "util/restful/testing/held_port.h"

namespace quellith::daemon {
namespace {

using clientset::testing::OkEnvelope;
using clientset::testing::RecordingServer;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::string_view kManaged[] = {"BRIMVALE_ADMIN_PASSWORD"};
constexpr const char* kPassword = "daemon-test-pw";

// The API server of the node at 127.0.0.1: a token, a member list naming
// the node alone, and a success for anything else. While held, a reply
// waits until it is released (at most a while, so that no server thread
// outlives the test).
class StubAPIServer {
 public:
  StubAPIServer() : server_("127.0.0.1", v1::APIServerPort()) {
    server_.RespondWith([this](const clientset::testing::RecordedRequest& request) {
      std::unique_lock lock(mutex_);
      ++held_;
      released_.wait_for(lock, std::chrono::seconds(10), [this] { return !holding_; });
      --held_;
      lock.unlock();
      return Answer(request.path);
    });
  }
  ~StubAPIServer() { Hold(false); }

  bool ok() const { return server_.ok(); }
  void Hold(bool hold) {
    {
      std::lock_guard lock(mutex_);
      holding_ = hold;
    }
    released_.notify_all();
  }
  int Held() {
    std::lock_guard lock(mutex_);
    return held_;
  }

 private:
  static RecordingServer::Answer Answer(const std::string& path) {
    if (path == "/duzed-quellith/api/oauth/tokens") {
      return {200, OkEnvelope(v1::ToJson(std::string(R"([{"token":"T-local"}])")))};
    }
    if (path == "/duzed-quellith/api/networking/nodes") {
      return {200, OkEnvelope(v1::ToJson(std::string(
                       R"({"numbers":1,"list":[{"id":1,"ip":"127.0.0.1","node_type":"server"}]})")))};
    }
    return {200, OkEnvelope("null")};
  }

  std::mutex mutex_;
  std::condition_variable released_;
  bool holding_ = false;
  int held_ = 0;
  RecordingServer server_;  // last: its threads use the above
};

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Polls `done` until it holds; false after 30 s.
bool WaitUntil(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

struct Daemon {
  std::string name;  // as its log lines name it
  const char* binary;
  int heartbeat_port;
  std::string cycle_line;  // logged as each cycle begins
};

const Daemon kAgent{"Agent", AGENT_BINARY, 10203, "Agent manager running..."};
const Daemon kScheduler{"Scheduler", SCHEDULER_BINARY, 10202, "Scheduler running..."};
const Daemon kNetworking{"Networking", NETWORKING_BINARY, 10201,
                         "Networking controller running..."};

enum class Event {
  kStopDuringCycle,  // a stop request while a cycle waits on its API server
  kOwnEnd,           // the program ends by itself
};

struct Case {
  std::string name;
  const Daemon* daemon;
  std::vector<std::string> args;
  Event event;
  bool heartbeat_taken = false;
  int status;
  std::string logged;
};

class DaemonLifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!nettest::IsolateNetwork())
      GTEST_SKIP() << "needs root to run the programs in their own network";
    char dir[] = "/tmp/quellith-daemons-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
  }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  // `env` adds to (or replaces in) the program's environment.
  std::unique_ptr<testprogram::ChildProgram> Start(const Case& c,
                                                   const std::vector<std::string>& env = {}) {
    std::vector<std::string> all{std::string("BRIMVALE_ADMIN_PASSWORD=") + kPassword};
    all.insert(all.end(), env.begin(), env.end());
    return std::make_unique<testprogram::ChildProgram>(
        c.daemon->binary, c.args, all,
        dir_ + "/run-" + std::to_string(++runs_) + ".log", /*hide_settings=*/true,
        std::vector<std::string_view>(std::begin(kManaged), std::end(kManaged)));
  }

  std::string dir_;
  int runs_ = 0;
};

TEST_F(DaemonLifecycle, StopsWithinOneCycleAndFailsItsStartWithItsStatus) {
  const std::vector<std::string> server = {"-i", "127.0.0.1", "-t", "server", "-s", "0", "-v", "5"};
  const std::vector<Case> cases = {
      {"agent: terminate during a cycle", &kAgent, server, Event::kStopDuringCycle, false, 0,
       "Agent stopped."},
      {"scheduler: terminate during a cycle", &kScheduler, server, Event::kStopDuringCycle, false,
       0, "Scheduler stopped."},
      {"networking: terminate during a cycle", &kNetworking, server, Event::kStopDuringCycle,
       false, 0, "Networking stopped."},
      {"agent: no node IP", &kAgent, {"-t", "server"}, Event::kOwnEnd, false, 1,
       "Agent start failed, Agent start failed, param node-ip is nil, please input --node-ip "
       "params."},
      {"scheduler: no node IP", &kScheduler, {"-t", "server"}, Event::kOwnEnd, false, 1,
       "Scheduler start failed, param node-ip is nil, please input --node-ip params."},
      {"networking: no node IP", &kNetworking, {"-t", "server"}, Event::kOwnEnd, false, 1,
       "Networking start failed, param node-ip is nil, please input --node-ip params."},
      {"agent: unknown node type", &kAgent, {"-i", "127.0.0.1", "-t", "worker"}, Event::kOwnEnd,
       false, 1, "Agent running error, unsupport params --node-type."},
      {"agent: heartbeat port taken", &kAgent, server, Event::kOwnEnd, true, 1,
       "Agent start failed, failed to start heartbeat"},
      {"scheduler: heartbeat port taken", &kScheduler, server, Event::kOwnEnd, true, 1,
       "Scheduler start failed, failed to start heartbeat"},
      {"networking: heartbeat port taken", &kNetworking, server, Event::kOwnEnd, true, 1,
       "Networking start failed, failed to start heartbeat"},
      {"agent: a rejected command line", &kAgent, {"-s", "ten"}, Event::kOwnEnd, false, 1, "ten"},
      {"scheduler: a rejected command line", &kScheduler, {"--no-such-flag"}, Event::kOwnEnd,
       false, 1, "--no-such-flag"},
      {"networking: help", &kNetworking, {"--help"}, Event::kOwnEnd, false, 0,
       "duzed-quellith-networking"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StubAPIServer api;
    ASSERT_TRUE(api.ok());
    std::optional<restful::testing::HeldPort> taken;
    if (c.heartbeat_taken) {
      taken.emplace(c.daemon->heartbeat_port);
      ASSERT_TRUE(taken->ok());
    }
    auto program = Start(c);
    if (c.event == Event::kStopDuringCycle) {
      ASSERT_TRUE(program->WaitServing(c.daemon->heartbeat_port, "/heartbeat")) << program->Log();
      // A cycle that begins from now on waits on its API server until the
      // signal is sent.
      api.Hold(true);
      const size_t before = Count(program->Log(), c.daemon->cycle_line);
      ASSERT_TRUE(WaitUntil([&] { return Count(program->Log(), c.daemon->cycle_line) > before; }))
          << program->Log();
      ASSERT_TRUE(WaitUntil([&] { return api.Held() > 0; }));
      const size_t cycles = Count(program->Log(), c.daemon->cycle_line);
      program->Signal(SIGTERM);
      api.Hold(false);
      ASSERT_EQ(program->Wait(), c.status) << program->Log();
      // The cycle under way ended; no other began.
      EXPECT_EQ(Count(program->Log(), c.daemon->cycle_line), cycles) << program->Log();
    } else {
      ASSERT_EQ(program->Wait(), c.status) << program->Log();
      EXPECT_THAT(program->Log(), Not(HasSubstr(c.daemon->cycle_line)));
    }
    EXPECT_THAT(program->Log(), HasSubstr(c.logged));
    EXPECT_THAT(program->Log(), Not(HasSubstr(kPassword)));
  }
}

// Every core spinning until it goes: a stop must end a daemon on a busy
// machine as on an idle one.
class BusyMachine {
 public:
  BusyMachine() {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < cores; ++i) {
      spinners_.emplace_back([this] {
        unsigned long spins = 0;
        while (!done_.load(std::memory_order_relaxed)) ++spins;
        sink_.fetch_add(spins, std::memory_order_relaxed);
      });
    }
  }
  ~BusyMachine() {
    done_.store(true);
    for (auto& spinner : spinners_) spinner.join();
  }

 private:
  std::atomic<bool> done_{false};
  std::atomic<unsigned long> sink_{0};
  std::vector<std::thread> spinners_;
};

// The sanitizer's options without its heap scan at exit, which on a loaded
// machine takes a second of its own after the program has ended; the leak
// checks of the daemons' exits stay with the table above.
std::string WithoutExitLeakScan() {
  const char* options = std::getenv("ASAN_OPTIONS");
  std::string text = options ? options : "";
  return "ASAN_OPTIONS=" + text + (text.empty() ? "" : ":") + "detect_leaks=0";
}

// A stop cancels the calls in flight: a daemon whose cycle waits on a peer
// that accepts and never answers ends at once on SIGTERM, on a busy machine,
// not once the call's 3 s time-out has passed. The bound is what a stop
// promises (a second), with room for a loaded machine, and well below the
// call time-out that the daemon would wait out otherwise.
TEST_F(DaemonLifecycle, AStopDuringACycleThatWaitsOnAPeerEndsTheDaemonAtOnce) {
  constexpr auto kStopBound = std::chrono::milliseconds(1500);
  const std::vector<std::string> server = {"-i", "127.0.0.1", "-t", "server", "-s", "0", "-v", "5"};
  for (const Daemon* daemon : {&kAgent, &kScheduler, &kNetworking}) {
    SCOPED_TRACE(daemon->name);
    StubAPIServer api;
    ASSERT_TRUE(api.ok());
    auto program = Start({daemon->name + ": terminate while a peer hangs", daemon, server,
                          Event::kStopDuringCycle, false, 0, daemon->name + " stopped."},
                         {WithoutExitLeakScan()});
    ASSERT_TRUE(program->WaitServing(daemon->heartbeat_port, "/heartbeat")) << program->Log();
    // From now on every call of a cycle waits on a peer that never answers
    // (the stub holds its replies far beyond the stop bound).
    api.Hold(true);
    const size_t before = Count(program->Log(), daemon->cycle_line);
    ASSERT_TRUE(WaitUntil([&] { return Count(program->Log(), daemon->cycle_line) > before; }))
        << program->Log();
    ASSERT_TRUE(WaitUntil([&] { return api.Held() > 0; }));
    std::optional<int> status;
    {
      BusyMachine busy;
      program->Signal(SIGTERM);
      status = program->Wait(kStopBound);
    }
    ASSERT_TRUE(status.has_value())
        << daemon->name << " still ran " << kStopBound.count() << " ms after SIGTERM\n"
        << program->Log();
    api.Hold(false);
    EXPECT_EQ(*status, 0) << program->Log();
    EXPECT_THAT(program->Log(), HasSubstr(daemon->name + " stopped."));
    EXPECT_THAT(program->Log(), HasSubstr("call cancelled, the program is stopping"));
  }
}

}  // namespace
}  // namespace quellith::daemon
