// Create, join and remove against stub peers on their own loopback
// addresses, over a fresh store on both back ends: what each peer was asked,
// what was stored, and that the administrator password went only to the
// member a join goes through.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "pkg/api/v1/json.h"
#include "pkg/apiserver/handler/networking/networking_server.h"
#include "pkg/apiserver/handler/networking/stub_peer.h"
#include "pkg/apiserver/handler/networking/test_fixture.h"
#include "pkg/externalapiserver/networking-info/networking_info.h"
#include "test/systemctl/recording_systemctl.h"
#include "util/result/result.h"

namespace quellith::networkinginfo {
namespace {

using database::DBNetworkingAction;
using database::DBNetworkingNode;
using database::NetworkingNodes;
using networkingapi::testing::kAdminPassword;
using networkingapi::testing::kLocalIP;
using networkingapi::testing::Member;
using networkingapi::testing::StubPeer;
using networkingapi::testing::StubPeers;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::string kLocal = kLocalIP;
// Another address of this node.
const std::string kOwnOther = "127.0.0.9";
const std::string kLone = "127.0.0.21";
const std::string kMember = "127.0.0.22";  // of a two-node networking
const std::string kEndSide = "127.0.0.23";
const std::string kRefuses = "127.0.0.24";
const std::string kSlow = "127.0.0.25";  // consents after four seconds

constexpr const char* kRefusal = "request had been rejected by user.";

class MembershipUiTest : public networkingapi::testing::NetworkingStoreTest {
 protected:
  void SetUp() override {
    NetworkingStoreTest::SetUp();
    if (HasFatalFailure()) return;
    peers_ = std::make_unique<StubPeers>(
        std::vector<std::string>{kLocal, kLone, kMember, kEndSide, kRefuses, kSlow},
        kAdminPassword);
    ASSERT_TRUE(peers_->ok());
    Store({Member(kLocal, "server", 0)});
  }

  // The peers as they serve by default: each lone, of its own type, except
  // the member of a two-node networking; the refusing and the slow one
  // answer the consent as their names say.
  void ServeDefaults() {
    std::map<std::string, StubPeer::Behaviour> serve = {
        {kLone, {.members = {Member(kLone, "server", 0)}}},
        {kMember, {.members = {Member(kMember, "server", 0), Member("127.0.0.99", "server", 1)}}},
        {kEndSide, {.members = {Member(kEndSide, "end-side", 0)}}},
        {kRefuses, {.members = {Member(kRefuses, "server", 0)}, .notice_failure = kRefusal}},
        {kSlow, {.members = {Member(kSlow, "server", 0)}, .notice_delay = std::chrono::seconds(4)}},
    };
    auto local = NetworkingNodes().Get({});
    ASSERT_TRUE(local.has_value());
    serve[kLocal] = {.members = *local};
    for (auto& [host, peer] : peers_->all()) {
      auto found = serve.find(host);
      peer->Set(found != serve.end() ? found->second : StubPeer::Behaviour{});
      peer->ClearRequests();
    }
  }

  Settings Make() const {
    Settings settings;
    settings.peers = {.api_port = peers_->port(), .admin_password = kAdminPassword};
    settings.notice.api_port = peers_->port();
    settings.env_file = env_file_;
    settings.systemd = {.systemctl = systemd_.SystemctlPath(), .sudo = systemd_.SudoPath()};
    settings.node_addresses = [] {
      return Result<std::vector<std::string>>(
          std::vector<std::string>{"127.0.0.1", kLocal, kOwnOther});
    };
    return settings;
  }

  networkingapi::NetworkingApiServer Service() const {
    const int port = peers_->port();
    return networkingapi::NetworkingApiServer(networkingapi::PeerSettings{
        .env_file = env_file_,
        .api_port = port,
        .heartbeat = {.apiserver = port, .networking = port, .scheduler = port, .agent = port}});
  }

  // The requests of one peer to one path.
  std::vector<networkingapi::testing::RecordedRequest> To(const std::string& host,
                                                          const std::string& path) {
    std::vector<networkingapi::testing::RecordedRequest> found;
    if (!peers_->all().contains(host)) return found;  // no peer listens there
    for (const auto& request : (*peers_)[host].Requests()) {
      if (request.path == path) found.push_back(request);
    }
    return found;
  }

  // No peer but `allowed` was asked for a token (which carries the
  // administrator password).
  void ExpectTokensOnlyFrom(const std::string& allowed) {
    for (auto& [host, peer] : peers_->all()) {
      if (host == allowed) continue;
      EXPECT_TRUE(To(host, networkingapi::testing::kTokensRoute).empty()) << host;
    }
  }

  std::unique_ptr<StubPeers> peers_;
  testfixture::RecordingSystemctl systemd_;
};

// The stored add actions' node lists.
std::vector<std::string> StoredAdds() {
  std::vector<std::string> nodes;
  for (const auto& row : networkingapi::testing::All<DBNetworkingAction>()) {
    if (row.Action == v1::kActionAdd) nodes.push_back(row.Nodes.value_or(""));
  }
  return nodes;
}

struct CreateCase {
  std::string name;
  std::vector<std::string> ips;
  std::string result;  // the reply's JSON, or a part of the error
  bool fails = false;
  std::vector<std::string> stored;  // IPs found in the one stored add action
  std::vector<std::string> asked;   // peers that were sent a consent request
};

TEST_P(MembershipUiTest, CreateCases) {
  std::vector<std::string> too_many;
  for (int i = 0; i < 257; ++i) too_many.push_back(kLone);

  const std::vector<CreateCase> cases = {
      {"only this node's addresses", {kLocal, kOwnOther, "127.0.0.1"}, "{}"},
      {"a node already in a networking",
       {kMember},
       R"({"failed":{"127.0.0.22":"ip=127.0.0.22 already join a networking."}})"},
      {"an invalid IP",
       {"10.0.0.300"},
       R"({"failed":{"10.0.0.300":"10.0.0.300 is invalid ip address."}})"},
      {"an end-side node is not asked", {kEndSide}, "is an end-side node"},
      {"a refusal", {kRefuses}, kRefusal, false, {}, {kRefuses}},
      {"a consent after four seconds",
       {kSlow},
       R"({"success":["127.0.0.25"]})",
       false,
       {kSlow},
       {kSlow}},
      {"a repeated IP is checked once",
       {kLone, kLone, kLocal},
       R"({"success":["127.0.0.21"]})",
       false,
       {kLone},
       {kLone}},
      {"257 IPs are refused", too_many, "create networking takes at most 256 IPs, got 257.", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(database::NetworkingActions().ClearTable().has_value());
    ServeDefaults();
    auto created = CreateNetworkingWithNodes(Service(), kLocal, c.ips, 0, Make());
    if (c.fails) {
      ASSERT_FALSE(created.has_value());
      EXPECT_EQ(created.error(), c.result);
    } else {
      ASSERT_TRUE(created.has_value()) << created.error();
      if (c.result.starts_with("{")) {
        EXPECT_EQ(*created, c.result);
      } else {
        EXPECT_THAT(*created, HasSubstr(c.result));
      }
    }
    const auto stored = StoredAdds();
    if (c.stored.empty()) {
      EXPECT_TRUE(stored.empty());
    } else {
      ASSERT_EQ(stored.size(), 1u);
      for (const auto& ip : c.stored) EXPECT_THAT(stored[0], HasSubstr(ip));
    }
    for (auto& [host, peer] : peers_->all()) {
      const size_t want = std::count(c.asked.begin(), c.asked.end(), host);
      EXPECT_EQ(To(host, networkingapi::testing::kSendNoticeRoute).size(), want) << host;
    }
    for (const auto& ip : c.asked) {
      for (const auto& request : To(ip, networkingapi::testing::kSendNoticeRoute)) {
        EXPECT_EQ(request.remote_addr, kLocal);  // sent from the origin it names
        EXPECT_FALSE(request.has_authorization);
      }
    }
    ExpectTokensOnlyFrom("");
  }
}

TEST_P(MembershipUiTest, CreateFromANodeThatIsNotLoneFails) {
  Store({Member(kLone, "server", 1)});
  ServeDefaults();
  auto created = CreateNetworkingWithNodes(Service(), kLocal, {kSlow}, 0, Make());
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error(), "local ip=127.0.0.10 already join a networking.");
  EXPECT_TRUE(To(kSlow, networkingapi::testing::kSendNoticeRoute).empty());
}

struct JoinCase {
  std::string name;
  std::string member;
  std::string local_type = "server";
  bool lone = true;
  std::string error;   // "" for success, else a part of the error
  bool asked = false;  // the member was sent a consent request
};

TEST_P(MembershipUiTest, JoinCases) {
  const std::vector<JoinCase> cases = {
      {"a lone node joins a member", kMember, "server", true, "", true},
      {"a node that is not lone", kMember, "server", false,
       "local ip=127.0.0.10 already join a networking."},
      {"a leader-ip of this node", kOwnOther, "server", true,
       "leader-ip=127.0.0.9 is an address of this node"},
      {"an end-side node is refused before any prompt", kMember, "end-side", true,
       "this node is a end-side node, only a server joins a networking here"},
      {"a refusal", kRefuses, "server", true,
       "connect leader=127.0.0.24 failed, send notice by api failed", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(NetworkingNodes().ClearTable().has_value());
    Store({Member(kLocal, "server", 0)});
    if (!c.lone) Store({Member(kLone, "server", 1)});
    WriteEnv(kLocal, c.local_type);
    ServeDefaults();
    auto joined = JoinNodeToNetworking(kLocal, c.member, 0, Make());
    if (c.error.empty()) {
      ASSERT_TRUE(joined.has_value()) << joined.error();
      const auto adds = To(c.member, networkingapi::testing::kAddRoute);
      ASSERT_EQ(adds.size(), 1u);
      EXPECT_EQ(adds[0].authorization, "Bearer " + networkingapi::testing::AdminTokenOf(c.member));
      EXPECT_EQ(adds[0].remote_addr, kLocal);
      auto nodes = v1::FromJson<std::vector<v1::Node>>(adds[0].body);
      ASSERT_TRUE(nodes.has_value()) << adds[0].body;
      EXPECT_EQ(*nodes, (std::vector<v1::Node>{{kLocal, "server"}}));
      ExpectTokensOnlyFrom(c.member);
    } else {
      ASSERT_FALSE(joined.has_value());
      EXPECT_THAT(joined.error(), HasSubstr(c.error));
      if (c.name == "a refusal") {
        EXPECT_THAT(joined.error(), HasSubstr(kRefusal));
      }
      EXPECT_TRUE(To(c.member, networkingapi::testing::kAddRoute).empty());
      ExpectTokensOnlyFrom("");
    }
    EXPECT_EQ(To(c.member, networkingapi::testing::kSendNoticeRoute).size(), c.asked ? 1u : 0u);
  }
}

// Waits up to five seconds for the recorded runs to include `call`.
bool EventuallyCalled(const testfixture::RecordingSystemctl& systemd, const std::string& call) {
  for (int i = 0; i < 100; ++i) {
    for (const auto& line : systemd.Calls()) {
      if (line == call) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST_P(MembershipUiTest, RemoveCases) {
  const std::string restart = "sudo systemctl restart tritonserver.service";
  // An end-side member is removed: its type comes from its own row.
  Store({Member(kLone, "server", 1), Member(kEndSide, "end-side", 2)});
  ServeDefaults();
  auto removed = RmoveNodeFromNetworking(Service(), kEndSide, false, Make());
  ASSERT_TRUE(removed.has_value()) << removed.error();
  auto actions = networkingapi::testing::All<DBNetworkingAction>();
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0].Action, v1::kActionDelete);
  EXPECT_THAT(actions[0].Nodes.value_or(""), HasSubstr(R"("node_type":"end-side")"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(systemd_.Calls().empty());

  // This node removes itself, and the inference server is restarted.
  ASSERT_TRUE(database::NetworkingActions().ClearTable().has_value());
  ServeDefaults();
  removed = RmoveNodeFromNetworking(Service(), kLocal, true, Make());
  ASSERT_TRUE(removed.has_value()) << removed.error();
  actions = networkingapi::testing::All<DBNetworkingAction>();
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_THAT(actions[0].Nodes.value_or(""), HasSubstr(kLocal));
  EXPECT_TRUE(EventuallyCalled(systemd_, restart));
  ExpectTokensOnlyFrom("");

  // An invalid IP is refused before anything is asked.
  ServeDefaults();
  removed = RmoveNodeFromNetworking(Service(), "10.1.1", true, Make());
  ASSERT_FALSE(removed.has_value());
  EXPECT_EQ(removed.error(), "10.1.1 is invalid ip address.");
  for (auto& [host, peer] : peers_->all()) EXPECT_TRUE(peer->Requests().empty()) << host;
}

TEST_P(MembershipUiTest, NetworkingInfoIsAskedOnlyOfKnownNodes) {
  ServeDefaults();
  auto info = GetNetworkingInfo(kLone, kLocal, Make());
  ASSERT_FALSE(info.has_value());
  EXPECT_EQ(info.error(),
            "node-ip=127.0.0.21 is not a node of this node's networking, its summary cannot be "
            "asked for.");
  for (auto& [host, peer] : peers_->all()) EXPECT_TRUE(peer->Requests().empty()) << host;
}

INSTANTIATE_TEST_SUITE_P(Stores, MembershipUiTest, dbtest::AllStores(), dbtest::StoreName);

}  // namespace
}  // namespace quellith::networkinginfo
