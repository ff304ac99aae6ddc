#include "pkg/apiserver/healthz/healthz.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>

#include "pkg/clientset/testing/recording_server.h"
#include "util/common/heartbeat.h"
#include "util/executor/executor.h"

namespace quellith::healthz {
namespace {

using clientset::testing::RecordingServer;

// A port on which nothing listens (one that was just free).
int ClosedPort(const std::string& host) {
  RecordingServer server(host);
  EXPECT_TRUE(server.ok());
  return server.port();
}

// Stub heartbeat listeners at `ip` for the kinds that are up; the kinds that
// are down get a closed port.
struct StubNode {
  StubNode(const std::string& ip, const std::vector<std::string>& up) {
    for (std::string kind : {"apiserver", "networking", "scheduler", "agent"}) {
      int port = 0;
      if (std::find(up.begin(), up.end(), kind) != up.end()) {
        auto server = util::StartHeartbeatServer(ip + ":0");
        EXPECT_TRUE(server) << server.error();
        port = (*server)->port();
        listeners.push_back(std::move(*server));
      } else {
        port = ClosedPort(ip);
      }
      if (kind == "apiserver") ports.apiserver = port;
      if (kind == "networking") ports.networking = port;
      if (kind == "scheduler") ports.scheduler = port;
      if (kind == "agent") ports.agent = port;
    }
  }
  HeartbeatPorts ports;
  std::vector<std::unique_ptr<httpserver::Server>> listeners;
};

std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t at = text.find(sep); at != std::string::npos; at = text.find(sep, start)) {
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  parts.push_back(text.substr(start));
  return parts;
}

TEST(CheckAllServersHealthzTest, StatesRatiosAndTexts) {
  struct Case {
    std::string name;
    std::string ip;
    std::vector<std::string> up;
    std::string state;
    std::string ratio;
    std::vector<std::string> silent;  // in any order
  };
  const std::vector<Case> cases = {
      {"all up",
       "127.0.0.11",
       {"apiserver", "networking", "scheduler", "agent"},
       "Ready",
       "4/4",
       {}},
      {"agent down",
       "127.0.0.12",
       {"apiserver", "networking", "scheduler"},
       "Running",
       "3/4",
       {"agent"}},
      {"only the API server",
       "127.0.0.13",
       {"apiserver"},
       "Running",
       "1/4",
       {"agent", "networking", "scheduler"}},
      {"switched off",
       "127.0.0.14",
       {},
       "Failed",
       "0/4",
       {"agent", "apiserver", "networking", "scheduler"}},
  };
  // Threads of its own, or a daemon's bounded pool of one or many threads.
  executor::Executor one(1, "probe-pool"), many(16, "probe-pool");
  for (const auto& c : cases) {
    StubNode node(c.ip, c.up);
    for (executor::Executor* pool : {static_cast<executor::Executor*>(nullptr), &one, &many}) {
      SCOPED_TRACE(c.name + (pool ? " on a pool of " + std::to_string(pool->Threads()) : ""));
      const HealthSummary summary = pool ? CheckAllServersHealthz(c.ip, *pool, node.ports)
                                         : CheckAllServersHealthz(c.ip, node.ports);
      EXPECT_EQ(summary.state, c.state);
      EXPECT_EQ(summary.ratio, c.ratio);
      if (c.silent.empty()) {
        EXPECT_EQ(summary.unhealthy, "");
      } else {
        ASSERT_TRUE(summary.unhealthy.ends_with(" unhealthz")) << summary.unhealthy;
        auto kinds = Split(summary.unhealthy.substr(0, summary.unhealthy.size() - 10), '/');
        std::sort(kinds.begin(), kinds.end());
        EXPECT_EQ(kinds, c.silent) << summary.unhealthy;
      }
    }
  }
}

TEST(CheckAllServersHealthzTest, OnlyRunningHeartbeatsCount) {
  // One stub answers every kind's port: "running" for the scheduler's, and
  // another status or no heartbeat at all for the rest.
  RecordingServer running("127.0.0.15");
  RecordingServer stopping("127.0.0.15");
  RecordingServer failing("127.0.0.15");
  RecordingServer not_json("127.0.0.15");
  ASSERT_TRUE(running.ok() && stopping.ok() && failing.ok() && not_json.ok());
  running.Reply("/heartbeat", 200, R"({"status":"running","uptime":"1s"})");
  stopping.Reply("/heartbeat", 200, R"({"status":"stopping","uptime":"1s"})");
  failing.Reply("/heartbeat", 503, R"({"status":"running","uptime":"1s"})");
  not_json.Reply("/heartbeat", 200, "running");
  HeartbeatPorts ports{.apiserver = stopping.port(),
                       .networking = failing.port(),
                       .scheduler = running.port(),
                       .agent = not_json.port()};
  const HealthSummary summary = CheckAllServersHealthz("127.0.0.15", ports);
  EXPECT_EQ(summary.state, "Running");
  EXPECT_EQ(summary.ratio, "1/4");
  EXPECT_EQ(running.Requests().size(), 1u);
  EXPECT_EQ(stopping.Requests().size(), 2u);  // a failed try is tried once more
}

TEST(CheckHealthzForServerTest, KindsAndPorts) {
  RecordingServer server("127.0.0.16");
  ASSERT_TRUE(server.ok());
  server.Reply("/heartbeat", 200, R"({"status":"running","uptime":"1s"})");
  const int port = server.port();
  const HeartbeatPorts all_here{port, port, port, port};
  for (std::string kind : {"apiserver", "networking", "scheduler", "agent"}) {
    EXPECT_TRUE(CheckHealthzForServer("127.0.0.16", kind, all_here)) << kind;
  }
  server.ClearRequests();
  EXPECT_FALSE(CheckHealthzForServer("127.0.0.16", "database", all_here));
  EXPECT_FALSE(CheckHealthzForServer("127.0.0.16", "", all_here));
  EXPECT_TRUE(server.Requests().empty());
}

TEST(CheckHealthzForServerTest, FixedPorts) {
  const HeartbeatPorts ports;
  EXPECT_EQ(ports.For("apiserver"), 10200);
  EXPECT_EQ(ports.For("networking"), 10201);
  EXPECT_EQ(ports.For("scheduler"), 10202);
  EXPECT_EQ(ports.For("agent"), 10203);
  EXPECT_EQ(ports.For("Agent"), std::nullopt);

  // The probe on the fixed ports, when this machine lets us hold them on a
  // loopback address of our own.
  const std::string ip = "127.77.0.1";
  std::vector<std::unique_ptr<httpserver::Server>> listeners;
  for (int port : {10200, 10201, 10202}) {
    auto server = util::StartHeartbeatServer(ip + ":" + std::to_string(port));
    if (!server) GTEST_SKIP() << server.error();
    listeners.push_back(std::move(*server));
  }
  const HealthSummary summary = CheckAllServersHealthz(ip);
  EXPECT_EQ(summary.state, "Running");
  EXPECT_EQ(summary.ratio, "3/4");
  EXPECT_EQ(summary.unhealthy, "agent unhealthz");
}

}  // namespace
}  // namespace quellith::healthz
