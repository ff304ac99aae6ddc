// The share service over a fresh store, the recording systemctl and stub
// API servers (this node's own and its leader's) on loopback addresses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "pkg/apiserver/handler/networking/networking_server.h"
#include "pkg/apiserver/handler/networking/stub_peer.h"
#include "pkg/apiserver/handler/networking/test_fixture.h"
#include "pkg/externalapiserver/duzed-service-manager/duzed_service.h"
#include "pkg/externalapiserver/server-manager/server_manager.h"
#include "test/systemctl/recording_systemctl.h"
#include "util/log/log_capture.h"

namespace quellith::duzedservice {
namespace {

using database::DBNetworkingNode;
using networkingapi::testing::AdminTokenOf;
using networkingapi::testing::All;
using networkingapi::testing::Member;
using testfixture::RecordingSystemctl;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

const std::string kSelf = networkingapi::testing::kLocalIP;  // 127.0.0.10
const std::string kLeader = "127.0.0.31";
const std::string kNobody = "127.0.0.39";  // nothing listens here
const char* kDeleteRoute = "/duzed-quellith/api/networking/nodes/delete";
const std::vector<std::string> kDaemons = {"share-quellith-networking", "share-quellith-agent",
                                           "share-quellith-scheduler"};
const std::vector<std::string> kAll = {"share-quellith-networking", "share-quellith-agent",
                                       "share-quellith-scheduler", "share-quellith-apiserver"};
// The address the interfaces offer.
const std::string kWiredIp = "192.0.2.50";

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class DuzedServiceTest : public networkingapi::testing::NetworkingStoreTest {
 protected:
  void SetUp() override {
    NetworkingStoreTest::SetUp();
    if (HasFatalFailure()) return;
    peers_ = std::make_unique<networkingapi::testing::StubPeers>(
        std::vector<std::string>{kSelf, kLeader}, networkingapi::testing::kAdminPassword);
    ASSERT_TRUE(peers_->ok());
    networking_ = std::make_unique<networkingapi::NetworkingApiServer>(
        networkingapi::PeerSettings{.env_file = env_file_, .api_port = peers_->port()});
    services_ = std::make_unique<servermanager::ServerManager>(
        servermanager::ServiceSettings{
            .systemd = {.systemctl = systemd_.SystemctlPath(),
                        .sudo = systemd_.SudoPath(),
                        .limit = std::chrono::seconds(10)},
            .peers = {.api_port = peers_->port(),
                      .admin_password = networkingapi::testing::kAdminPassword}},
        *networking_);
    interfaces_ = {
        {localnodeip::LocalNodeIp{.Name = "wlan0", .Status = "Running", .IPv4 = "198.51.100.5"}},
        {localnodeip::LocalNodeIp{.Name = "eth0", .Status = "Running", .IPv4 = kWiredIp}}};
  }

  DuzedServiceManager Service() {
    return DuzedServiceManager(
        *services_, *networking_,
        Settings{.env_file = env_file_, .net_ips = [this] { return interfaces_; }});
  }
  void SetAll(bool active, bool enabled) {
    for (const auto& unit : kAll) systemd_.SetState(unit, active, enabled);
  }
  std::string Env() const {
    std::ifstream in(env_file_);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::vector<std::string> Changes() const {
    std::vector<std::string> changes;
    for (const auto& call : systemd_.Calls()) {
      if (call.starts_with("sudo ")) changes.push_back(call);
    }
    return changes;
  }
  // Waits for the detached restart to end: its last systemctl call is
  // recorded before the task logs its outcome, and a task still logging
  // when the next test swaps the log sinks would race with it.
  void WaitForRestart() {
    std::string done = "it restart [";
    for (const auto& unit : kAll) done += (unit == kAll.front() ? "" : ",") + unit;
    done += "] services success.";
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
      if (Occurrences(restart_logs_.Text(), done) > restarts_ended_) {
        ++restarts_ended_;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "the detached restart did not end";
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
  std::unique_ptr<servermanager::ServerManager> services_;
  localnodeip::NetIps interfaces_;
  log::LogCapture restart_logs_;
  std::size_t restarts_ended_ = 0;
};

std::vector<std::string> Sudo(std::string_view verb, const std::vector<std::string>& units) {
  std::vector<std::string> calls;
  for (const auto& unit : units) calls.push_back(fmt::format("sudo systemctl {} {}", verb, unit));
  return calls;
}
std::vector<std::string> Then(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_P(DuzedServiceTest, OpenOfClosedServicesWritesTheAddressAndRestarts) {
  struct Case {
    std::string node_type, want_type;
  };
  for (const Case& c : {Case{"", "server"}, Case{"end-side", "end-side"}}) {
    SCOPED_TRACE(c.node_type);
    WriteEnv("198.51.100.200", "server");
    SetAll(false, false);
    systemd_.ClearCalls();
    auto opened = Service().ManageDuzedService("open", "", c.node_type);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    EXPECT_EQ(*opened, "Duzed quellith open all service success.");
    EXPECT_EQ(Env(),
              "NODE_IP=" + kWiredIp + "\nNODE_TYPE=" + c.want_type + "\nVerification_Code=\n");
    WaitForRestart();
    EXPECT_EQ(Changes(), Then(Sudo("enable", kAll), Sudo("restart", kAll)));
  }
}

TEST_P(DuzedServiceTest, OpenOfOpenServicesWritesNothing) {
  SetAll(false, true);  // enabled but inactive counts as open
  const std::string before = Env();
  auto opened = Service().ManageDuzedService("open", "wireless", "end-side");
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(*opened, "Duzed quellith open all service success.");
  EXPECT_EQ(Env(), before);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_THAT(Changes(), IsEmpty());
}

TEST_P(DuzedServiceTest, CloseOnAMemberLeavesThroughTheLeaderAndClears) {
  SetAll(true, true);
  Store({Member(kLeader, "server", 0), Member(kSelf, "server", 1)});
  auto closed = Service().ManageDuzedService("close", "", "");
  ASSERT_TRUE(closed.has_value()) << closed.error();
  EXPECT_EQ(*closed, "Duzed quellith close all service success.");

  const auto posts = Deletes(kLeader);
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].body, R"([{"ip":"127.0.0.10","node_type":"server"}])");
  EXPECT_EQ(posts[0].query, "user=ui-user-api");
  EXPECT_EQ(posts[0].authorization, "Bearer " + AdminTokenOf(kLeader));
  EXPECT_THAT(Deletes(kSelf), IsEmpty());
  EXPECT_EQ(Changes(), Then(Sudo("disable", kDaemons), Sudo("stop", kDaemons)));
  EXPECT_THAT(All<DBNetworkingNode>(), IsEmpty());
  EXPECT_TRUE(systemd_.IsActive("share-quellith-apiserver"));
}

TEST_P(DuzedServiceTest, CloseWhoseLeaveFailsStillClosesAndClears) {
  SetAll(true, true);
  Store({Member(kNobody, "server", 0), Member(kSelf, "server", 1)});
  log::LogCapture logs;
  auto closed = Service().ManageDuzedService("close", "", "");
  ASSERT_TRUE(closed.has_value()) << closed.error();
  EXPECT_THAT(logs.Text(),
              HasSubstr("Closing share-quellith services, local node exit networking "
                        "failed, node(ip=127.0.0.10) exit networking(leader=127.0.0.39) "
                        "failed, "));
  EXPECT_EQ(Changes(), Then(Sudo("disable", kDaemons), Sudo("stop", kDaemons)));
  EXPECT_THAT(All<DBNetworkingNode>(), IsEmpty());

  // A close that cannot stop a daemon fails with that unit's failure.
  Store({Member(kSelf, "server", 0)});
  systemd_.FailOn("stop", "share-quellith-agent");
  auto failed = Service().ManageDuzedService("close", "", "");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(),
            std::string("stop share-quellith-agent service failed, error exit status 1"));
  EXPECT_EQ(All<DBNetworkingNode>().size(), 1u);
}

TEST_P(DuzedServiceTest, ResetOfClosedServicesChangesNothing) {
  SetAll(false, false);
  Store({Member(kLeader, "server", 0), Member(kSelf, "server", 1)});
  const std::string before = Env();
  auto reset = Service().ManageDuzedService("reset", "", "end-side");
  ASSERT_FALSE(reset.has_value());
  EXPECT_EQ(reset.error(), std::string("all services not open, please open services first."));
  EXPECT_EQ(Env(), before);
  EXPECT_EQ(All<DBNetworkingNode>().size(), 2u);
  EXPECT_THAT(Changes(), IsEmpty());
  EXPECT_THAT(Deletes(kLeader), IsEmpty());
}

TEST_P(DuzedServiceTest, ResetOfALoneNodeSendsNothingClearsAndRestartsAtTheNewAddress) {
  SetAll(true, true);
  Store({Member(kSelf, "server", 0)});
  auto reset = Service().ManageDuzedService("reset", "wired", "end-side");
  ASSERT_TRUE(reset.has_value()) << reset.error();
  EXPECT_EQ(*reset, "Duzed quellith reset all service success.");
  for (const auto& host : {kSelf, kLeader}) EXPECT_THAT(Deletes(host), IsEmpty());
  EXPECT_THAT(All<DBNetworkingNode>(), IsEmpty());
  EXPECT_EQ(Env(), "NODE_IP=" + kWiredIp + "\nNODE_TYPE=end-side\nVerification_Code=\n");
  WaitForRestart();
  EXPECT_EQ(Changes(),
            Then(Then(Sudo("stop", kDaemons), Sudo("enable", kAll)), Sudo("restart", kAll)));
}

TEST_P(DuzedServiceTest, FailedAddressChoiceCarriesCodeMinusThree) {
  struct Case {
    std::string name, net_type;
    localnodeip::NetIps interfaces;
    std::string want;
  };
  const Case cases[] = {
      {"nothing running",
       "",
       {{localnodeip::LocalNodeIp{.Name = "wlan0", .Status = "Failed", .IPv4 = "198.51.100.5"}},
        {}},
       "all net ip not available."},
      {"no wired interface", "wired", {}, "not found wired net ip."},
      {"net type in other letters",
       "Wired",
       {},
       "input params net-type error, net-type must in (wireless、wired or random)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetAll(false, false);
    interfaces_ = c.interfaces;
    const std::string before = Env();
    auto opened = Service().ManageDuzedService("open", c.net_type, "server");
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), c.want);
    EXPECT_TRUE(opened.error().Is(ErrorKind::kNoAddress));
    EXPECT_EQ(Env(), before);
  }
  EXPECT_THAT(Changes(), IsEmpty());

  auto unknown = Service().ManageDuzedService("restart", "", "");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(),
            std::string("input params action error, action must in (open or close)."));
}

INSTANTIATE_TEST_SUITE_P(Stores, DuzedServiceTest, dbtest::AllStores(), dbtest::StoreName);

}  // namespace
}  // namespace quellith::duzedservice
