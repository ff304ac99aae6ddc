// The service control against the recording systemctl, a fresh store and
// stub API servers on loopback addresses: which units are driven in which
// order, and what leaving the networking sends and clears.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "pkg/apiserver/handler/networking/networking_server.h"
#include "pkg/apiserver/handler/networking/stub_peer.h"
#include "pkg/apiserver/handler/networking/test_fixture.h"
#include "pkg/externalapiserver/server-manager/server_manager.h"
#include "test/systemctl/recording_systemctl.h"
#include "util/log/log_capture.h"

namespace quellith::servermanager {
namespace {

using database::DBNetworkingNode;
using database::NetworkingNodes;
using networkingapi::testing::AdminTokenOf;
using networkingapi::testing::All;
using networkingapi::testing::Member;
using testfixture::RecordingSystemctl;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

const std::string kSelf = networkingapi::testing::kLocalIP;  // 127.0.0.10
const std::string kLeader = "127.0.0.21";
const std::string kOther = "127.0.0.22";
// Nothing listens here.
const std::string kNobody = "127.0.0.29";
const char* kDeleteRoute = "/duzed-quellith/api/networking/nodes/delete";

std::vector<std::string> Calls(std::string_view verb, const std::vector<std::string>& units) {
  std::vector<std::string> calls;
  for (const auto& unit : units) calls.push_back(fmt::format("sudo systemctl {} {}", verb, unit));
  return calls;
}
std::vector<std::string> Then(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
const std::vector<std::string> kAll = {"share-quellith-networking", "share-quellith-agent",
                                       "share-quellith-scheduler", "share-quellith-apiserver"};
const std::vector<std::string> kDaemons = {"share-quellith-networking", "share-quellith-agent",
                                           "share-quellith-scheduler"};

// Waits until the detached restart has logged its end (or the deadline).
bool WaitForLog(const log::LogCapture& logs, std::string_view text) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < until) {
    if (logs.Text().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

class ServerManagerTest : public networkingapi::testing::NetworkingStoreTest {
 protected:
  void SetUp() override {
    NetworkingStoreTest::SetUp();
    if (HasFatalFailure()) return;
    peers_ = std::make_unique<networkingapi::testing::StubPeers>(
        std::vector<std::string>{kSelf, kLeader, kOther}, networkingapi::testing::kAdminPassword);
    ASSERT_TRUE(peers_->ok());
    networking_ = std::make_unique<networkingapi::NetworkingApiServer>(
        networkingapi::PeerSettings{.env_file = env_file_, .api_port = peers_->port()});
  }

  ServerManager Manager() const {
    return ServerManager(
        ServiceSettings{.systemd = {.systemctl = systemd_.SystemctlPath(),
                                    .sudo = systemd_.SudoPath(),
                                    .limit = std::chrono::seconds(10)},
                        .peers = {.api_port = peers_->port(),
                                  .admin_password = networkingapi::testing::kAdminPassword}},
        *networking_);
  }

  std::vector<networkingapi::testing::RecordedRequest> Deletes(const std::string& host) {
    std::vector<networkingapi::testing::RecordedRequest> posts;
    for (const auto& request : (*peers_)[host].Requests()) {
      if (request.path == kDeleteRoute) posts.push_back(request);
    }
    return posts;
  }

  RecordingSystemctl systemd_;
  std::unique_ptr<networkingapi::testing::StubPeers> peers_;
  std::unique_ptr<networkingapi::NetworkingApiServer> networking_;
};

TEST_P(ServerManagerTest, ActionsDriveTheUnitsInOrder) {
  struct Case {
    std::string action;
    std::string fail_verb, fail_unit;  // "" for none
    std::vector<std::string> want_calls;
    std::string want_error;  // "" for success
  };
  const Case cases[] = {
      {"open", "", "", Then(Calls("start", kAll), Calls("enable", kAll)), ""},
      {"start", "", "", Calls("start", kAll), ""},
      {"stop", "", "", Calls("stop", kDaemons), ""},
      {"close", "", "", Then(Calls("disable", kDaemons), Calls("stop", kDaemons)), ""},
      {"Open", "", "", {}, "Unsupport params action=Open."},
      {"reload", "", "", {}, "Unsupport params action=reload."},
      // A failing unit: earlier ones stay changed, later ones and the
      // second phase are not touched.
      {"open",
       "start",
       "share-quellith-agent",
       {"sudo systemctl start share-quellith-networking",
        "sudo systemctl start share-quellith-agent"},
       "start share-quellith-agent service failed, error exit status 1"},
      {"close", "disable", "share-quellith-scheduler", Calls("disable", kDaemons),
       "disable share-quellith-scheduler service failed, error exit status 1"},
      {"close", "stop", "share-quellith-networking",
       Then(Calls("disable", kDaemons), {"sudo systemctl stop share-quellith-networking"}),
       "stop share-quellith-networking service failed, error exit status 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action + " " + c.fail_verb + " " + c.fail_unit);
    systemd_.ClearCalls();
    systemd_.FailOn(c.fail_verb, c.fail_unit);
    auto done = Manager().ManageServer(kSelf, c.action);
    if (c.want_error.empty()) {
      EXPECT_TRUE(done.has_value()) << done.error();
    } else {
      ASSERT_FALSE(done.has_value());
      EXPECT_EQ(done.error(), c.want_error);
    }
    EXPECT_THAT(systemd_.Calls(), ElementsAreArray(c.want_calls));
  }
}

TEST_P(ServerManagerTest, RestartEnablesThenRestartsDetachedWithTheApiServerLast) {
  log::LogCapture logs;
  ASSERT_TRUE(Manager().ManageServer(kSelf, "restart").has_value());
  ASSERT_TRUE(WaitForLog(
      logs, "it restart [" + fmt::format("{}", fmt::join(kAll, ",")) + "] services success."));
  EXPECT_THAT(systemd_.Calls(),
              ElementsAreArray(Then(Calls("enable", kAll), Calls("restart", kAll))));

  // A failure of the detached restart reaches only the log.
  systemd_.ClearCalls();
  systemd_.FailOn("restart", "share-quellith-agent");
  ASSERT_TRUE(Manager().ManageServer(kSelf, "restart").has_value());
  ASSERT_TRUE(WaitForLog(logs,
                         "exec restart services action failed, restart "
                         "share-quellith-agent service failed, error exit status 1"));
  EXPECT_THAT(systemd_.Calls(),
              ElementsAreArray(
                  Then(Calls("enable", kAll), {"sudo systemctl restart share-quellith-networking",
                                               "sudo systemctl restart share-quellith-agent"})));
}

TEST_P(ServerManagerTest, ResetOfALoneNodeClearsAndRestartsWithoutALeave) {
  Store({Member(kSelf, "server", 0)});
  (*peers_)[kSelf].Set({.members = All<DBNetworkingNode>()});
  log::LogCapture logs;
  ASSERT_TRUE(Manager().ManageServer(kSelf, "reset").has_value());
  ASSERT_TRUE(WaitForLog(
      logs, "it restart [" + fmt::format("{}", fmt::join(kAll, ",")) + "] services success."));
  EXPECT_THAT(systemd_.Calls(),
              ElementsAreArray(Then(Calls("stop", kDaemons), Calls("restart", kAll))));
  EXPECT_THAT(All<DBNetworkingNode>(), IsEmpty());
  for (const auto& host : {kSelf, kLeader, kOther}) EXPECT_THAT(Deletes(host), IsEmpty());
  EXPECT_THAT(logs.Text(), HasSubstr("reset services success, all data clear success, it will "
                                     "restart all services."));
}

// Leaving changes the leader's membership: the post carries the leader's
// own administrator token, never this node's.
TEST_P(ServerManagerTest, ResetOfAMemberLeavesThroughTheLeaderWithTheLeadersToken) {
  Store({Member(kLeader, "server", 0), Member(kSelf, "end-side", 1),
         Member(kOther, "server", 2, "Failed")});
  ASSERT_TRUE(Manager().ExitNetworkingAndClearData(kSelf).has_value());
  const auto posts = Deletes(kLeader);
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].body, R"([{"ip":"127.0.0.10","node_type":"end-side"}])");
  EXPECT_EQ(posts[0].authorization, "Bearer " + AdminTokenOf(kLeader));
  EXPECT_EQ(posts[0].query, "");
  EXPECT_THAT(systemd_.Calls(), ElementsAreArray(Calls("stop", kDaemons)));
  EXPECT_THAT(All<DBNetworkingNode>(), IsEmpty());
}

TEST_P(ServerManagerTest, LeaveDecisionsAndFailures) {
  struct Case {
    std::string name;
    std::vector<DBNetworkingNode> rows;
    bool token_fails;
    std::string want_leader_post;  // host that receives the post, "" none
    std::string want_error;        // "" for success
  };
  const Case cases[] = {
      {"one live member sends nothing",
       {Member(kLeader, "server", 0), Member(kSelf, "server", 1, "Failed")},
       false,
       "",
       ""},
      {"this node not listed leaves as a server",
       {Member(kLeader, "server", 0), Member(kOther, "server", 1)},
       false,
       kLeader,
       ""},
      {"the last row of order 0 is the leader",
       {Member(kOther, "server", 0, "Failed"), Member(kLeader, "server", 0),
        Member(kSelf, "server", 1)},
       false,
       kLeader,
       ""},
      {"no row of order 0 names an empty leader",
       {Member(kLeader, "server", 1), Member(kSelf, "server", 2)},
       false,
       "",
       "node(ip=127.0.0.10) exit networking(leader=) failed, "},
      {"an unreachable leader",
       {Member(kNobody, "server", 0), Member(kSelf, "server", 1)},
       false,
       "",
       "node(ip=127.0.0.10) exit networking(leader=127.0.0.29) failed, get admin tokens failed, "},
      {"no token from the leader",
       {Member(kLeader, "server", 0), Member(kSelf, "server", 1)},
       true,
       "",
       "node(ip=127.0.0.10) exit networking(leader=" + std::string(kLeader) +
           ") failed, get admin tokens failed, "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(NetworkingNodes().ClearTable().has_value());
    Store(c.rows);
    systemd_.ClearCalls();
    for (const auto& host : {kSelf, kLeader, kOther}) (*peers_)[host].ClearRequests();
    (*peers_)[kLeader].Set({.token_fails = c.token_fails});
    auto done = Manager().ExitNetworkingAndClearData(kSelf);
    if (c.want_error.empty()) {
      EXPECT_TRUE(done.has_value()) << done.error();
      EXPECT_THAT(All<DBNetworkingNode>(), IsEmpty());
      EXPECT_THAT(systemd_.Calls(), ElementsAreArray(Calls("stop", kDaemons)));
    } else {
      ASSERT_FALSE(done.has_value());
      EXPECT_THAT(done.error(), HasSubstr(c.want_error));
      // Nothing stopped, nothing cleared.
      EXPECT_THAT(systemd_.Calls(), IsEmpty());
      EXPECT_EQ(All<DBNetworkingNode>().size(), c.rows.size());
    }
    for (const auto& host : {kSelf, kLeader, kOther}) {
      EXPECT_EQ(Deletes(host).size(), host == c.want_leader_post ? 1u : 0u) << host;
    }
  }
}

TEST_P(ServerManagerTest, ClearLocalDataStopsTheDaemonsFirst) {
  Store({Member(kSelf, "server", 0)});
  systemd_.FailOn("stop", "share-quellith-agent");
  auto failed = Manager().ClearLocalData();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "stop share-quellith-agent service failed, error exit status 1");
  EXPECT_EQ(All<DBNetworkingNode>().size(), 1u);

  systemd_.FailOn("", "");
  ASSERT_TRUE(Manager().ClearLocalData().has_value());
  EXPECT_THAT(All<DBNetworkingNode>(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Stores, ServerManagerTest, dbtest::AllStores(), dbtest::StoreName);

}  // namespace
}  // namespace quellith::servermanager
