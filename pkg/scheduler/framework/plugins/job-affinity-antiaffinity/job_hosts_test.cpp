// The named job's lookup against a loopback stub of an API server.
#include "pkg/scheduler/framework/plugins/job-affinity-antiaffinity/job_hosts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pkg/clientset/peer_tokens.h"
#include "pkg/clientset/peers/peers.h"
#include "pkg/clientset/testing/recording_server.h"

namespace quellith::scheduler::plugins {
namespace {

using clientset::testing::ErrorEnvelope;
using clientset::testing::OkEnvelope;
using clientset::testing::RecordingServer;
using ::testing::HasSubstr;

constexpr const char* kServer = "127.0.0.43";
constexpr const char* kJobs = "/duzed-quellith/api/resources/jobs";

// A success envelope whose data is a JSON text holding `json`.
std::string TextReply(const nlohmann::json& json) {
  return OkEnvelope(nlohmann::json(json.dump()).dump());
}

struct Stub {
  RecordingServer server{kServer};
  std::shared_ptr<const peers::APIServers> servers = peers::NewAPIServers(server.port());
  int fetches = 0;
  clientset::PeerTokenStore tokens{"127.0.0.1", "own", [this](const std::string& ip) {
                                     ++fetches;
                                     return Result<std::string>("token-" + ip);
                                   }};
  framework::RemoteAccess remote() { return {.servers = servers.get(), .tokens = &tokens}; }
};

TEST(GetJobByName, NameTravelsAsOneQueryValueWithThePeersToken) {
  Stub stub;
  ASSERT_TRUE(stub.server.ok());
  stub.server.Reply(kJobs, 200,
                    TextReply({{{"name", "a&b=c d"}, {"scheduleResult", "[]"}}, {{"name", "x"}}}));
  for (int call = 0; call < 2; ++call) {
    auto job = GetJobByName(stub.remote(), kServer, "a&b=c d");
    ASSERT_TRUE(job) << job.error();
    EXPECT_EQ(job->Name, "a&b=c d");  // the first row
  }
  EXPECT_EQ(stub.fetches, 1);  // one fetch for the cycle
  const auto requests = stub.server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, kJobs);
  EXPECT_EQ(requests[0].authorization, std::string("Bearer token-") + kServer);
  std::multimap<std::string, std::string> want{{"name", "a&b=c d"}, {"sync", "true"}};
  EXPECT_EQ(requests[0].params, want);
}

TEST(GetJobByName, Failures) {
  struct Case {
    std::string name;
    int status;
    std::string reply;
    std::string want;  // the error starts with this
  };
  const std::vector<Case> cases = {
      {"data that is not text", 200, OkEnvelope(R"([{"name":"j"}])"), "assert job format error."},
      {"no data", 200, OkEnvelope("null"), "assert job format error."},
      {"text that is not JSON", 200, OkEnvelope(R"("[{")"), "parse json to db_job failed, "},
      {"a row that is not a job", 200, TextReply({17}), "parse json to db_job failed, "},
      {"an empty list", 200, TextReply(nlohmann::json::array()), "not found job=j in database."},
      {"the server refuses", 200, ErrorEnvelope(-1, "no"), "get jobs resource by api failed, "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Stub stub;
    ASSERT_TRUE(stub.server.ok());
    stub.server.Reply(kJobs, c.status, c.reply);
    auto job = GetJobByName(stub.remote(), kServer, "j");
    ASSERT_FALSE(job);
    EXPECT_THAT(job.error(), ::testing::StartsWith(c.want));
  }
}

TEST(GetJobByName, ATokenThatCannotBeHadAsksNothing) {
  RecordingServer server(kServer);
  ASSERT_TRUE(server.ok());
  auto servers = peers::NewAPIServers(server.port());
  clientset::PeerTokenStore refusing("127.0.0.1", "own", [](const std::string&) {
    return Result<std::string>(std::unexpected(std::string("wrong password")));
  });
  clientset::PeerTokenStore empty("127.0.0.1", "own",
                                  [](const std::string&) { return Result<std::string>(""); });
  const std::vector<std::pair<framework::RemoteAccess, std::string>> cases = {
      {{servers.get(), &refusing}, "get admin tokens failed, wrong password"},
      {{servers.get(), &empty}, "get admin tokens failed, "},
      {{servers.get(), nullptr}, "get admin tokens failed, "},
  };
  for (const auto& [remote, want] : cases) {
    auto job = GetJobByName(remote, kServer, "j");
    ASSERT_FALSE(job);
    EXPECT_THAT(job.error(), ::testing::StartsWith(want));
  }
  EXPECT_TRUE(server.Requests().empty());
}

TEST(GetJobScheduleHosts, HostsAndFailures) {
  struct Case {
    std::string name;
    std::optional<std::string> result;
    JobHosts hosts;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"hosts, the later entry of an IP winning",
       R"([{"taskName":"t1","ip":"10.0.0.1"},{"taskName":"t2","ip":"10.0.0.2"},)"
       R"({"taskName":"t3","ip":"10.0.0.1"}])",
       {{"10.0.0.1", "t3"}, {"10.0.0.2", "t2"}},
       ""},
      {"no schedule result: the job waits", std::nullopt, {}, "job's status sched info is nil."},
      {"an empty text: the job waits", "", {}, "job's status sched info is nil."},
      {"an empty schedule result", "[]", {}, "get job's sched hosts info failed."},
      {"a result that does not decode", "{x", {}, "convert string to scheduleResult info failed, "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    v1::DBJobInfo job{.Name = "j"};
    job.ScheduleResult = c.result;
    auto hosts = GetJobScheduleHosts(&job);
    if (c.error.empty()) {
      ASSERT_TRUE(hosts) << hosts.error();
      EXPECT_EQ(*hosts, c.hosts);
    } else {
      ASSERT_FALSE(hosts);
      EXPECT_THAT(hosts.error(), ::testing::StartsWith(c.error));
    }
  }
  auto none = GetJobScheduleHosts(nullptr);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "job is nil.");
}

}  // namespace
}  // namespace quellith::scheduler::plugins
