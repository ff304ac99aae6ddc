// One cycle against a stub API server on a loopback address: what goes over
// the wire, and what its errors log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pkg/clientset/peers/peers.h"
#include "pkg/clientset/testing/recording_server.h"
#include "pkg/scheduler/scheduler.h"
#include "util/executor/executor.h"
#include "util/log/log_capture.h"

namespace quellith::scheduler {
namespace {

using clientset::testing::OkEnvelope;
using clientset::testing::RecordingServer;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using Params = std::multimap<std::string, std::string>;

constexpr const char* kPassword = "wire-test-admin-pw";

std::string TextEnvelope(const nlohmann::json& json) {
  return OkEnvelope(nlohmann::json(json.dump()).dump());
}

TEST(SchedulerWire, OneCycle) {
  const std::string ip = "127.0.0.7";
  RecordingServer server(ip);
  ASSERT_TRUE(server.ok());
  server.Reply("/duzed-quellith/api/oauth/tokens", 200,
               TextEnvelope(nlohmann::json::array({{{"token", "own-token"}}})));
  server.Reply(
      "/duzed-quellith/api/networking/nodes", 200,
      TextEnvelope({{"numbers", 1},
                    {"list", {{{"ip", ip}, {"node_type", "server"}, {"relative_order", 0}}}}}));
  server.Reply("/duzed-quellith/api/resources/jobs", 200, TextEnvelope(nlohmann::json::array()));
  // A failing read, whose error is logged.
  server.Reply("/duzed-quellith/api/resources/nodes", 500, "upstream broke");

  executor::Executor pool(2, "wire-pool");
  peers::Remote remote = peers::NewRemote(kPassword, server.port(), pool);
  remote.probe = [](const std::string&) { return healthz::HealthSummary{"Ready", "4/4", ""}; };
  auto s = NewScheduler(ip, "server", Environment{.remote = remote});
  ASSERT_TRUE(s) << s.error();

  log::LogCapture logs(10);
  (*s)->Run();

  const auto requests = server.Requests();
  std::vector<std::string> paths;
  for (const auto& r : requests) paths.push_back(r.method + " " + r.path);
  ASSERT_THAT(paths, ElementsAre("GET /duzed-quellith/api/oauth/tokens",
                                 "GET /duzed-quellith/api/networking/nodes",
                                 "GET /duzed-quellith/api/resources/jobs",
                                 "GET /duzed-quellith/api/resources/nodes"));
  // The token fetch proves the administrator by name and password and
  // carries no token; every later request carries the own token.
  EXPECT_FALSE(requests[0].has_authorization);
  EXPECT_EQ(requests[0].params, (Params{{"password", kPassword},
                                        {"sync", "true"},
                                        {"user-name", "admin"},
                                        {"user_name", "admin"}}));
  for (size_t i = 1; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].authorization, "Bearer own-token") << paths[i];
  }
  EXPECT_EQ(requests[1].query, "");
  // One page of the live pending jobs, newest first.
  EXPECT_EQ(requests[2].params, (Params{{"limit", "100"},
                                        {"live", "true"},
                                        {"offset", "0"},
                                        {"status", "Pending"},
                                        {"sync", "true"}}));
  EXPECT_EQ(requests[3].params, (Params{{"status", "Running"}, {"sync", "true"}}));

  // A failing token fetch (of a scheduler that holds no token yet) logs its
  // cause, and neither error holds a query string or the password.
  server.Reply("/duzed-quellith/api/oauth/tokens", 500, "no tokens today");
  auto fresh = NewScheduler(ip, "server", Environment{.remote = remote});
  ASSERT_TRUE(fresh) << fresh.error();
  (*fresh)->Run();
  const std::string text = logs.Text();
  EXPECT_THAT(text, HasSubstr("scheduler run failed, scheduler init resources failed, get nodes "
                              "info failed, get nodes resource by api failed"));
  EXPECT_THAT(text, HasSubstr("get tokens resource by api failed"));
  EXPECT_THAT(text, Not(HasSubstr("?")));
  EXPECT_THAT(text, Not(HasSubstr("sync=")));
  EXPECT_THAT(text, Not(HasSubstr(kPassword)));
  EXPECT_THAT(text, Not(HasSubstr("own-token")));
}

}  // namespace
}  // namespace quellith::scheduler
