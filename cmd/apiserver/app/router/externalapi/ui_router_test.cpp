// The user-interface routes through real HTTP on loopback: the production
// route table and middleware, the real handlers and services over a fresh
// store on both back ends, stub peers on their own loopback addresses, the
// recording systemctl and a private session bus with a test notification
// service.
#include "cmd/apiserver/app/router/externalapi/ui_router.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cmd/apiserver/app/router/router.h"
#include "cmd/apiserver/app/router/testing/http_call.h"
#include "pkg/api/v1/json.h"
#include "pkg/apiserver/facade.h"
#include "pkg/apiserver/handler/networking/stub_peer.h"
#include "pkg/apiserver/handler/networking/test_fixture.h"
#include "pkg/externalapiserver/local-node-ip/local_node_ip.h"
#include "pkg/externalapiserver/networking-info/records.h"
#include "test/systemctl/recording_systemctl.h"
#include "util/common/hostname.h"
#include "util/dbus-notice/testing/notification_service.h"
#include "util/dbus-notice/testing/private_bus.h"
#include "util/httpserver/server.h"
#include "util/httpserver/testing/raw_client.h"
#include "util/log/log_capture.h"
#include "util/restful/envelope.h"
#include "util/result/result.h"

namespace quellith::router::externalapi {
namespace {

using database::DBNetworkingAction;
using networkingapi::testing::kAdminPassword;
using networkingapi::testing::Member;
using networkingapi::testing::StubPeer;
using networkingapi::testing::StubPeers;
using ::testing::HasSubstr;

const std::string kLocal = networkingapi::testing::kLocalIP;
const std::string kOutsider = "127.0.0.41";   // a lone node outside the member table
const std::string kSlow = "127.0.0.42";       // consents after three seconds
const std::string kOtherNode = "127.0.0.43";  // a caller that is another node

// The envelope of one reply; data as its text when it is a JSON string.
struct Reply {
  bool ok = false;
  int code = 0;
  std::string message;
  std::string data;
  std::string duration;
};

class UiRoutesTest : public networkingapi::testing::NetworkingStoreTest {
 protected:
  void SetUp() override {
    NetworkingStoreTest::SetUp();
    if (HasFatalFailure()) return;
    // This node's own stub answers the networking service's type checks.
    peers_ = std::make_unique<StubPeers>(std::vector<std::string>{kLocal, kOutsider, kSlow},
                                         kAdminPassword);
    ASSERT_TRUE(peers_->ok());
    (*peers_)[kOutsider].Set({.members = {Member(kOutsider, "server", 0)}});
    (*peers_)[kSlow].Set(
        {.members = {Member(kSlow, "server", 0)}, .notice_delay = std::chrono::seconds(3)});

    auto bus = dbusnotice::testing::PrivateBus::Start();
    ASSERT_TRUE(bus.has_value()) << bus.error();
    bus_ = std::move(*bus);
    notifications_ = std::make_unique<dbusnotice::testing::NotificationService>(bus_->address());

    const int port = peers_->port();
    UiSettings settings;
    settings.services.systemd = {.systemctl = systemd_.SystemctlPath(),
                                 .sudo = systemd_.SudoPath()};
    settings.services.peers = {.api_port = port, .admin_password = kAdminPassword};
    settings.bus.session_bus = bus_->address();
    settings.node_addresses = [this] { return Result<std::vector<std::string>>(node_addresses_); };
    // A frozen clock: the bound on plain notices never moves on in a test.
    settings.plain_notices =
        std::make_shared<sendnotice::PlainNoticeLimit>(sendnotice::NoticeLimitSettings{
            .now = [start = std::chrono::steady_clock::now()] { return start; }});
    // Callers other than 127.0.0.1 play other nodes.
    settings.caller_on_node = [](std::string_view peer) { return peer == "127.0.0.1"; };
    RouteObjects objects;
    objects.ui = std::make_shared<UiRouterHandler>(std::move(settings), pending_);
    auto api = apiserver::NewApiServer(apiserver::Settings{
        .networking = {
            .env_file = env_file_,
            .api_port = port,
            .heartbeat = {
                .apiserver = port, .networking = port, .scheduler = port, .agent = port}}});
    auto routes =
        SetRouter(objects, RouterSettings{.api = std::move(api),
                                          .identity = {.env_file = env_file_, .api_port = port}});
    // Workers enough for consent requests that wait beside other calls.
    auto server = httpserver::Server::Start(std::move(routes), kLocal + ":0", "ui-test",
                                            httpserver::Limits{.workers = 16});
    ASSERT_TRUE(server.has_value()) << server.error();
    server_ = std::move(*server);
  }

  void TearDown() override {
    server_.reset();
    NetworkingStoreTest::TearDown();
  }

  Reply Call(const std::string& method, const std::string& path, const std::string& body = "",
             const std::string& source = "127.0.0.1") {
    auto http = router::testing::Call(kLocal, server_->port(), method,
                                      "/duzed-quellith/api/external/ui/" + path, {}, body, source);
    EXPECT_EQ(http.status, 200) << path;
    auto envelope = v1::FromJson<restful::HttpResponse>(http.body);
    EXPECT_TRUE(envelope.has_value()) << http.body;
    Reply reply;
    if (!envelope) return reply;
    reply.ok = envelope->Success;
    reply.code = envelope->Code;
    reply.message = envelope->Message;
    reply.duration = envelope->Duration;
    auto text =
        v1::FromJson<std::string>(envelope->Data.text.empty() ? "null" : envelope->Data.text);
    reply.data = text ? *text : envelope->Data.text;
    return reply;
  }

  std::unique_ptr<StubPeers> peers_;
  std::vector<std::string> node_addresses_ = {"127.0.0.1", kLocal};
  std::shared_ptr<sendnotice::PendingConsents> pending_ =
      std::make_shared<sendnotice::PendingConsents>();
  testfixture::RecordingSystemctl systemd_;
  std::unique_ptr<dbusnotice::testing::PrivateBus> bus_;
  std::unique_ptr<dbusnotice::testing::NotificationService> notifications_;
  std::unique_ptr<httpserver::Server> server_;
};

TEST_P(UiRoutesTest, ParameterRules) {
  Store({Member(kLocal, "server", 0), Member("127.0.0.51", "server", 1, "Running"),
         Member("127.0.0.52", "end-side", 2)});
  const std::string kStatusText =
      "params status's value input error, it must in [\"running\", \"failed\"].";
  struct Case {
    std::string method, path, body, message;
  };
  const Case cases[] = {
      {"POST", "manage-share-service", "",
       " share service failed, please input params action=(open, close or reset)."},
      {"POST", "manage-share-service?action=open&net-type=wired&node-type=edge", "",
       "open share service failed, your input --node-type=edge error, node type must in "
       "[\"server\", \"end-side\"], please check."},
      {"POST", "set-local-node-ip", "",
       "setting local node ip to share-quellith.env file failed, please input params node-ip."},
      {"POST", "set-local-node-ip?node-ip=fe80::1", "",
       "setting local node ip to share-quellith.env file failed, fe80::1 is not an IPv4 "
       "address, the node ip must be one."},
      {"GET", "manage-service", "", "manage server failed, please input params action."},
      {"GET", "get-node-detail", "",
       "get node detail failed, get node detail failed, please input params node-ip."},
      {"GET", "get-networking-info", "",
       "get networking info failed, get networking info failed, please input params node-ip."},
      {"GET", "get-networking-info?node-ip=" + kOutsider, "",
       "get networking info failed, node-ip=127.0.0.41 is not a node of this node's networking, "
       "its summary cannot be asked for."},
      {"POST", "connect-node", "",
       "connect node failed, please input params node-ip, which node will been connected."},
      {"POST", "join-networking", "",
       "join networking failed, please input params leader-ip, which is networking's node."},
      {"GET", "get-networking-nodes?timeout=5", "",
       "get networking nodes info failed, unsupport params timeout=[5]"},
      {"GET", "get-networking-nodes?status=Ready", "",
       "get networking nodes info failed, " + kStatusText},
      {"GET", "get-networking-nodes?node-ip=10.0.1", "",
       "get networking nodes info failed, 10.0.1 is invalid ip address."},
      {"POST", "create-networking?timeout=", R"(["127.0.0.41"])",
       "create networking failed, parse timeout \"\" failed, invalid syntax"},
      {"POST", "create-networking?timeout=2147484", R"(["127.0.0.41"])",
       "create networking failed, timeout=2147484 seconds is out of range, the notice time-out "
       "in milliseconds must fit a signed 32-bit integer (at most 2147483 seconds)."},
      {"POST", "join-networking?leader-ip=127.0.0.41&timeout=", "",
       "join networking failed, parse timeout \"\" failed, invalid syntax"},
      {"POST", "connect-node?node-ip=127.0.0.41&timeout=2147484", "",
       "connect node failed, timeout=2147484 seconds is out of range, the notice time-out in "
       "milliseconds must fit a signed 32-bit integer (at most 2147483 seconds)."},
      {"POST", "create-networking", R"({"ips":1})", "create networking failed, "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const Reply reply = Call(c.method, c.path, c.body);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.code, -1);
    if (c.path.starts_with("create-networking") && c.body.starts_with("{")) {
      EXPECT_THAT(reply.message, ::testing::StartsWith(c.message));
    } else {
      EXPECT_EQ(reply.message, c.message);
    }
  }
  // Nothing named reached the outsider, its summary included.
  EXPECT_TRUE((*peers_)[kOutsider].Requests().empty());
  EXPECT_TRUE(notifications_->Calls().empty());

  // status=running selects the "Ready" rows, the local node first.
  Reply reply = Call("GET", "get-networking-nodes?status=running");
  ASSERT_TRUE(reply.ok) << reply.message;
  auto nodes = v1::FromJson<std::vector<networkinginfo::UINetworkingNode>>(reply.data);
  ASSERT_TRUE(nodes.has_value()) << reply.data;
  ASSERT_EQ(nodes->size(), 2u);
  EXPECT_EQ((*nodes)[0].NodeIp, kLocal);
  EXPECT_EQ((*nodes)[1].NodeIp, "127.0.0.52");
  EXPECT_EQ((*nodes)[1].Status, "Running");

  reply = Call("GET", "get-networking-nodes?status=failed&host-name=127.0.0.51");
  ASSERT_TRUE(reply.ok) << reply.message;
  nodes = v1::FromJson<std::vector<networkinginfo::UINetworkingNode>>(reply.data);
  ASSERT_TRUE(nodes.has_value());
  ASSERT_EQ(nodes->size(), 1u);
  EXPECT_EQ((*nodes)[0].Status, "Failed");

  // all=yes answers the host name and node IP, not the interface list.
  reply = Call("GET", "get-local-ips?all=yes");
  ASSERT_TRUE(reply.ok) << reply.message;
  auto host = v1::FromJson<localnodeip::HostIP>(reply.data);
  ASSERT_TRUE(host.has_value()) << reply.data;
  EXPECT_EQ(host->Ip, kLocal);
  EXPECT_EQ(host->HostName, util::GetHostName().value_or(""));
}

TEST_P(UiRoutesTest, ServicesStatusWithItsDuration) {
  for (const char* unit :
       {"share-quellith-networking", "share-quellith-agent", "share-quellith-scheduler"}) {
    systemd_.SetState(unit, true, true);
  }
  Reply reply = Call("GET", "services-status");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.message,
            "Get share-quellith services status failed, error data is nil, please wait.");
  EXPECT_FALSE(reply.duration.empty());

  Store({Member(kLocal, "server", 0)});
  reply = Call("GET", "services-status");
  EXPECT_TRUE(reply.ok) << reply.message;
  EXPECT_EQ(reply.data, "opened");
  EXPECT_FALSE(reply.duration.empty());

  systemd_.SetState("share-quellith-agent", false, false);
  reply = Call("GET", "services-status");
  EXPECT_TRUE(reply.ok) << reply.message;
  EXPECT_EQ(reply.data, "closed");
  EXPECT_FALSE(reply.duration.empty());
}

TEST_P(UiRoutesTest, DeadlineAnswersFirstWhileTheWorkFinishes) {
  Store({Member(kLocal, "server", 0)});
  const auto start = std::chrono::steady_clock::now();
  const Reply reply = Call("POST", "create-networking?timeout=1", R"(["127.0.0.42"])");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2900));
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.message, "create networking failed, request time out.");
  // The person consents after three seconds, and the networking still
  // comes into being.
  std::vector<DBNetworkingAction> actions;
  for (int i = 0; i < 160 && actions.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    actions = networkingapi::testing::All<DBNetworkingAction>();
  }
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_THAT(actions[0].Nodes.value_or(""), HasSubstr(kSlow));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the work's last step
}

TEST_P(UiRoutesTest, RemoveWithoutNodeIpRemovesThisNodeAndRestartsTheInferenceServer) {
  const std::string restart = "sudo systemctl restart tritonserver.service";
  const auto restarted = [&] {
    for (int i = 0; i < 100; ++i) {
      for (const auto& line : systemd_.Calls()) {
        if (line == restart) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  };
  const std::vector<database::DBNetworkingNode> rows = {Member(kLocal, "server", 0),
                                                        Member("127.0.0.51", "server", 1)};
  Store(rows);
  (*peers_)[kLocal].Set({.members = rows});
  Reply reply = Call("POST", "remove-node-from-networking?restart-triton-server=false");
  ASSERT_TRUE(reply.ok) << reply.message;
  EXPECT_EQ(reply.data, "remove node from networking success.");
  auto actions = networkingapi::testing::All<DBNetworkingAction>();
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0].Action, v1::kActionDelete);
  EXPECT_THAT(actions[0].Nodes.value_or(""), HasSubstr(kLocal));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(systemd_.Calls().empty());

  ASSERT_TRUE(database::NetworkingActions().ClearTable().has_value());
  reply = Call("POST", "remove-node-from-networking");
  ASSERT_TRUE(reply.ok) << reply.message;
  EXPECT_EQ(networkingapi::testing::All<DBNetworkingAction>().size(), 1u);
  EXPECT_TRUE(restarted());
}

TEST_P(UiRoutesTest, SendNoticeCallerMustNameItself) {
  const auto notice = [](const std::string& origin, const std::string& target) {
    sendnotice::NoticeInfo info;
    info.OriginIp = origin;
    info.TargetIp = target;
    info.Summary = "hello";
    info.Message = "from a peer";
    return v1::ToJson(info);
  };
  // Another node naming a third as its origin is refused, nothing shown.
  Reply reply =
      Call("POST", "send-notice?handle_action=true", notice("127.0.0.44", kLocal), kOtherNode);
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.message,
            "send notice failed, the notice names origin 127.0.0.44 but comes from 127.0.0.43, "
            "another node may only send notices in its own name.");
  // A consent request whose answer would be sent from an address that is
  // not this node's.
  reply =
      Call("POST", "send-notice?handle_action=true", notice(kOtherNode, "10.20.30.40"), kOtherNode);
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.message,
            "send notice failed, the notice's target 10.20.30.40 is not an address of this node, "
            "the answer is sent from it.");
  reply = Call("POST", "send-notice", "[1,2]", kOtherNode);
  EXPECT_THAT(reply.message,
              ::testing::StartsWith("send notice failed, parse notice string to json failed, "));
  EXPECT_TRUE(notifications_->Calls().empty());

  // A plain notice from a node naming itself is shown.
  reply = Call("POST", "send-notice", notice(kOtherNode, kLocal), kOtherNode);
  EXPECT_TRUE(reply.ok) << reply.message;
  EXPECT_EQ(reply.data, "Send notice success.");
  const auto calls = notifications_->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].summary, "hello");
}

// A host sending values of 60 KB, refused each time: the reply and the log
// line show each value cut to its first 256 bytes and its size, and the
// log takes only its budget of refusal lines however often the host asks.
TEST_P(UiRoutesTest, ValuesFromOutsideAreCutInRepliesAndTheLog) {
  const std::string huge(60 * 1024, '1');
  const std::string shown = std::string(256, '1') + "... (61440 bytes)";
  const auto notice = [](const std::string& origin, const std::string& target) {
    sendnotice::NoticeInfo info;
    info.OriginIp = origin;
    info.TargetIp = target;
    info.Summary = "s";
    info.Message = "m";
    return v1::ToJson(info);
  };
  // A query's value fits the head's 64 KiB.
  const std::string long_query(30 * 1024, '1');
  const std::string query_shown = std::string(256, '1') + "... (30720 bytes)";
  struct CutCase {
    std::string what;
    std::string method;
    std::string path;
    std::string body;
    std::string message;
    std::string source = kOtherNode;
  };
  const CutCase cases[] = {
      {"an origin", "POST", "send-notice", notice(huge, kLocal),
       "send notice failed, the notice names origin " + shown +
           " but comes from 127.0.0.43, another node may only send notices in its own name."},
      {"a target", "POST", "send-notice?handle_action=true", notice(kOtherNode, huge),
       "send notice failed, the notice's target " + shown +
           " is not an address of this node, the answer is sent from it."},
      {"a parameter's name", "GET", "get-networking-nodes?" + long_query + "=x", "",
       "unsupport params " + query_shown + "=[x]", "127.0.0.1"},
      {"a parameter's value", "GET", "get-networking-nodes?sort=" + long_query, "",
       "unsupport params sort=[" + std::string(255, '1') + "... (30722 bytes)", "127.0.0.1"},
  };
  log::LogCapture logs;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Reply reply = Call(c.method, c.path, c.body, c.source);
    EXPECT_FALSE(reply.ok);
    EXPECT_THAT(reply.message, HasSubstr(c.message));
    EXPECT_LT(reply.message.size(), 700u);
  }
  const std::string once = logs.Text();
  EXPECT_THAT(once, HasSubstr(shown + " but comes from 127.0.0.43"));
  EXPECT_LT(once.size(), 4u * 700u);
  // The same refusal over and over adds the budget's lines, then nothing.
  for (int i = 0; i < 2 * router::common::kCallerLogLines; ++i) {
    ASSERT_FALSE(Call("POST", "send-notice", notice(huge, kLocal), kOtherNode).ok);
  }
  const std::string text = logs.Text();
  EXPECT_LT(text.size(), static_cast<size_t>(router::common::kCallerLogLines) * 700u);
  EXPECT_EQ(text.find(std::string(300, '1')), std::string::npos);
}

// Notices from other nodes: a consent request must name a non-loopback
// address of this node, one address holds one consent place however it is
// spelt, plain notices are bounded per address and in size, and every
// notice names the address the request came from.
TEST_P(UiRoutesTest, NoticesFromOtherNodesAreBounded) {
  const auto notice = [](const std::string& origin, const std::string& target,
                         std::string message = "from a peer") {
    sendnotice::NoticeInfo info;
    info.OriginIp = origin;
    info.TargetIp = target;
    info.Summary = "hello";
    info.Message = std::move(message);
    info.TimeOut = 1;
    return v1::ToJson(info);
  };
  const std::string kOtherNode2 = "127.0.0.44";
  // A node address that is not loopback, where an answer could come from.
  node_addresses_.push_back("198.18.0.10");
  struct Case {
    std::string name, path, body, source, message;
  };
  const std::string loopback =
      "send notice failed, the notice's target {} is a loopback address, a consent request from "
      "another node must name a non-loopback address of this node.";
  const std::vector<Case> refused = {
      {"a loopback target", "send-notice?handle_action=true", notice(kOtherNode, "127.0.0.1"),
       kOtherNode, fmt::format(fmt::runtime(loopback), "127.0.0.1")},
      {"this node's loopback address", "send-notice?handle_action=true", notice(kOtherNode, kLocal),
       kOtherNode, fmt::format(fmt::runtime(loopback), kLocal)},
      {"a mapped loopback target", "send-notice?handle_action=true",
       notice(kOtherNode, "::ffff:127.0.0.1"), kOtherNode,
       fmt::format(fmt::runtime(loopback), "127.0.0.1")},
      {"too much text", "send-notice", notice(kOtherNode, kLocal, std::string(5000, 'm')),
       kOtherNode,
       "send notice failed, the notice from 127.0.0.43 holds 5005 bytes of text, at most 4096 are "
       "shown."},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    const Reply reply = Call("POST", c.path, c.body, c.source);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.message, c.message);
  }
  EXPECT_TRUE(notifications_->Calls().empty());

  // A consent of this address waits; the same address spelt otherwise
  // gets no second place, and the refusal says "send notice failed" once.
  {
    auto waiting = pending_->Acquire(kOtherNode);
    ASSERT_TRUE(waiting.has_value());
    for (const std::string& spelling :
         {"::ffff:" + kOtherNode, "[" + kOtherNode + "]", "0::ffff:" + kOtherNode, kOtherNode}) {
      SCOPED_TRACE(spelling);
      const Reply reply = Call("POST", "send-notice?handle_action=true",
                               notice(spelling, "198.18.0.10"), kOtherNode);
      EXPECT_EQ(reply.message,
                "send notice failed, a consent request from 127.0.0.43 already waits for an "
                "answer");
    }
    EXPECT_TRUE(notifications_->Calls().empty());
  }

  // Plain notices: six a minute per asking address, whatever its spelling.
  const std::string origins[] = {kOtherNode, "::ffff:" + kOtherNode, "[" + kOtherNode + "]"};
  for (int i = 0; i < 6; ++i) {
    const Reply reply = Call("POST", "send-notice", notice(origins[i % 3], kLocal), kOtherNode);
    EXPECT_TRUE(reply.ok) << i << ": " << reply.message;
  }
  Reply reply = Call("POST", "send-notice", notice(kOtherNode, kLocal), kOtherNode);
  EXPECT_EQ(reply.message,
            "send notice failed, too many notices from 127.0.0.43, at most 6 a minute are shown, "
            "please try again in 60s.");
  EXPECT_TRUE(Call("POST", "send-notice", notice(kOtherNode2, kLocal), kOtherNode2).ok);
  // This node itself is not bounded.
  for (int i = 0; i < 7; ++i) {
    EXPECT_TRUE(Call("POST", "send-notice", notice("127.0.0.1", kLocal), "127.0.0.1").ok) << i;
  }

  // Each notice names, on its last line, the address the request came from,
  // also when the text names another.
  const auto calls = notifications_->Calls();
  ASSERT_EQ(calls.size(), 14u);
  const std::string forged = "此通知经本机核实来自：10.0.0.1";
  reply = Call("POST", "send-notice", notice(kOtherNode2, kLocal, forged), kOtherNode2);
  ASSERT_TRUE(reply.ok) << reply.message;
  const auto after = notifications_->Calls();
  ASSERT_EQ(after.size(), 15u);
  EXPECT_EQ(after[0].body, "from a peer\n此通知经本机核实来自：127.0.0.43");
  EXPECT_EQ(after[6].body, "from a peer\n此通知经本机核实来自：127.0.0.44");
  EXPECT_EQ(after[7].body, "from a peer\n此通知经本机核实来自：127.0.0.1");
  EXPECT_EQ(after[14].body, "此通知经来自：10.0.0.1\n此通知经本机核实来自：127.0.0.44");
}

// Consent requests wait for the person's answer, each holding a place: the
// addresses of one host's subnet take only their range's share, another
// subnet still gets a place, and a request whose caller hangs up is
// withdrawn at once and gives its place back.
TEST_P(UiRoutesTest, ConsentPlacesAreSharedByRangeAndFreedWhenTheCallerLeaves) {
  using httpserver::testing::RawConnection;
  node_addresses_.push_back("198.18.0.10");
  // A consent request from `source` in its own name, on a connection of its
  // own that waits for the answer.
  const auto ask = [&](const std::string& source) {
    sendnotice::NoticeInfo info;
    info.OriginIp = source;
    info.TargetIp = "198.18.0.10";
    info.Summary = "join?";
    info.Message = "please";
    info.TimeOut = 600000;
    const std::string body = v1::ToJson(info);
    auto connection = std::make_unique<RawConnection>(server_->port(), kLocal.c_str(), source.c_str());
    EXPECT_TRUE(connection->Send(
        "POST /duzed-quellith/api/external/ui/send-notice?handle_action=true HTTP/1.1\r\nHost: "
        "x\r\nContent-Type: application/json\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body));
    return connection;
  };
  const auto eventually = [](const std::function<bool()>& done) {
    for (int i = 0; i < 100 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return done();
  };

  // Eight addresses of one host: two are shown and wait, six are refused.
  std::vector<std::unique_ptr<RawConnection>> host, waiting;
  for (int i = 1; i <= 8; ++i) host.push_back(ask("127.0.1." + std::to_string(i)));
  ASSERT_TRUE(eventually([&] { return notifications_->Calls().size() == 2; }));
  // The refusals come at once and the two shown wait; a loaded machine may
  // be slow with a refusal, so the unanswered are asked again until six are.
  size_t refused = 0;
  eventually([&] {
    for (auto& connection : host) {
      if (!connection) continue;
      const std::string reply = connection->ReadResponse(std::chrono::milliseconds(100));
      if (reply.empty()) continue;
      ++refused;
      EXPECT_THAT(reply, HasSubstr("send notice failed, 2 consent requests from 127.0.1.0/24 "
                                   "already wait for an answer, please try again later"));
      connection.reset();
    }
    return refused >= 6;
  });
  for (auto& connection : host) {
    if (connection) waiting.push_back(std::move(connection));
  }
  EXPECT_EQ(refused, 6u);
  ASSERT_EQ(waiting.size(), 2u);

  // Another subnet's node is still asked.
  auto other = ask("127.0.2.1");
  EXPECT_TRUE(eventually([&] { return notifications_->Calls().size() == 3; }));

  // The host hangs up: its notices are taken down and its places are free
  // (a moment after, once their requests have ended).
  waiting.clear();
  EXPECT_TRUE(eventually([&] { return notifications_->Closed().size() == 2; }));
  std::vector<std::unique_ptr<RawConnection>> again;
  for (const std::string source : {"127.0.1.9", "127.0.1.10"}) {
    const size_t shown = notifications_->Calls().size() + 1;
    for (int attempt = 0; attempt < 20 && notifications_->Calls().size() < shown; ++attempt) {
      auto connection = ask(source);
      // Refused, or shown and waiting for an answer.
      std::string refused;
      eventually([&] {
        if (refused.empty()) refused = connection->ReadResponse(std::chrono::milliseconds(50));
        return !refused.empty() || notifications_->Calls().size() >= shown;
      });
      if (refused.empty()) again.push_back(std::move(connection));
    }
    EXPECT_EQ(notifications_->Calls().size(), shown) << source;
  }
  EXPECT_EQ(again.size(), 2u);
  EXPECT_EQ(notifications_->Calls().size(), 5u);
}

INSTANTIATE_TEST_SUITE_P(Stores, UiRoutesTest, dbtest::AllStores(), dbtest::StoreName);

}  // namespace
}  // namespace quellith::router::externalapi
