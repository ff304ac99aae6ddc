// Consent between real API servers on the multi-node bed: three nodes, each
// with its own private session bus and test notification service and its
// own recording systemctl. A consent request travels from the asking node's
// API server to the asked node's desktop and its answer back to the asking
// node's desktop; a node may send notices only in its own name.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "test/multinode/testbed.h"
#include "test/systemctl/recording_systemctl.h"
#include "util/dbus-notice/testing/notification_service.h"
#include "util/dbus-notice/testing/private_bus.h"

namespace quellith::testbed {
namespace {

using dbusnotice::testing::NotificationService;
using dbusnotice::testing::PrivateBus;

const std::string kUi = "/duzed-quellith/api/external/ui/";

struct Desktop {
  std::unique_ptr<PrivateBus> bus;
  std::unique_ptr<NotificationService> service;
  std::unique_ptr<testfixture::RecordingSystemctl> systemd;
};

struct Answer {
  int status = -1;
  std::string body;
};

class UiConsentBedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    auto bed = TestBed::Create({{"a", "198.18.0.31"}, {"b", "198.18.0.32"}, {"c", "198.18.0.33"}});
    ASSERT_TRUE(bed.has_value()) << bed.error();
    bed_ = std::move(*bed);
    for (const char* node : {"a", "b", "c"}) {
      Desktop desktop;
      auto bus = PrivateBus::Start();
      ASSERT_TRUE(bus.has_value()) << bus.error();
      desktop.bus = std::move(*bus);
      desktop.service = std::make_unique<NotificationService>(desktop.bus->address());
      desktop.systemd = std::make_unique<testfixture::RecordingSystemctl>();
      std::ofstream config(bed_->EtcDir(node) + "/apiserver.yaml", std::ios::app);
      config << "platform:\n"
             << "  systemctl: " << desktop.systemd->SystemctlPath() << "\n"
             << "  sudo: " << desktop.systemd->SudoPath() << "\n"
             << "  session-bus: " << desktop.bus->address() << "\n";
      config.close();
      auto started = bed_->StartApiServer(node);
      ASSERT_TRUE(started.has_value()) << started.error();
      desktops_[node] = std::move(desktop);
    }
  }

  // A POST to `to`'s user-interface route, sent from inside `from`.
  Answer Post(const std::string& from, const std::string& to, const std::string& path,
              const std::string& body = "") {
    auto answer = bed_->InNode(from, [&] {
      httplib::Client client(bed_->Ip(to), kApiPort);
      client.set_connection_timeout(3);
      client.set_read_timeout(60);
      auto reply = client.Post(kUi + path, body, "application/json");
      return reply ? Answer{reply->status, reply->body} : Answer{};
    });
    EXPECT_TRUE(answer.has_value()) << answer.error();
    return answer.value_or(Answer{});
  }

  std::string Notice(const std::string& origin, const std::string& target) {
    return R"({"AppNameKey":"","OriginIp":")" + bed_->Ip(origin) + R"(","TargetIp":")" +
           bed_->Ip(target) + R"(","Summary":"hello","Message":"a plain notice","TimeOut":0})";
  }

  std::unique_ptr<TestBed> bed_;
  std::map<std::string, Desktop> desktops_;
};

TEST_F(UiConsentBedTest, ConsentTravelsBetweenNodesAndAnswersComeBack) {
  // B's person agrees after a few seconds: A's reply succeeds and A's desktop
  // shows B's agreed answer.
  desktops_["b"].service->Next({.after = {dbusnotice::testing::Action("approved_action")},
                                .pause = std::chrono::seconds(3)});
  Answer answer = Post("a", "a", "connect-node?node-ip=" + bed_->Ip("b") + "&timeout=30");
  EXPECT_EQ(answer.status, 200);
  EXPECT_NE(answer.body.find(R"("code":0)"), std::string::npos) << answer.body;
  EXPECT_NE(answer.body.find("connect 198.18.0.32 success."), std::string::npos) << answer.body;
  auto asked = desktops_["b"].service->Calls();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].summary, "算力共享组网申请");
  EXPECT_NE(asked[0].body.find("198.18.0.31"), std::string::npos);
  auto answered = desktops_["a"].service->Calls();
  ASSERT_EQ(answered.size(), 1u);
  EXPECT_EQ(answered[0].summary, "组网申请成功");
  EXPECT_NE(answered[0].body.find("198.18.0.32"), std::string::npos);

  // With a refusal A's reply carries the refusal, and A's desktop shows it.
  desktops_["b"].service->Next({.after = {dbusnotice::testing::Action("rejected_action")}});
  answer = Post("a", "a", "connect-node?node-ip=" + bed_->Ip("b") + "&timeout=30");
  EXPECT_NE(answer.body.find(R"("code":-1)"), std::string::npos) << answer.body;
  EXPECT_NE(answer.body.find("request had been rejected by user."), std::string::npos)
      << answer.body;
  answered = desktops_["a"].service->Calls();
  ASSERT_EQ(answered.size(), 2u);
  EXPECT_EQ(answered[1].summary, "组网申请失败");
}

TEST_F(UiConsentBedTest, ANodeSendsNoticesOnlyInItsOwnName) {
  // C names A as its origin: B refuses, shows nothing and posts nothing.
  Answer answer = Post("c", "b", "send-notice?handle_action=true", Notice("a", "b"));
  EXPECT_NE(answer.body.find("send notice failed, the notice names origin 198.18.0.31 but comes "
                             "from 198.18.0.33"),
            std::string::npos)
      << answer.body;
  answer = Post("c", "b", "send-notice", Notice("a", "b"));
  EXPECT_NE(answer.body.find(R"("code":-1)"), std::string::npos) << answer.body;
  EXPECT_TRUE(desktops_["b"].service->Calls().empty());
  EXPECT_TRUE(desktops_["a"].service->Calls().empty());

  // A plain notice from C naming itself is shown on B's desktop.
  answer = Post("c", "b", "send-notice", Notice("c", "b"));
  EXPECT_NE(answer.body.find("Send notice success."), std::string::npos) << answer.body;
  auto shown = desktops_["b"].service->Calls();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].summary, "hello");

  // The routes meant for a node's own desktop do not answer another node.
  answer = Post("c", "b", "connect-node?node-ip=" + bed_->Ip("a"));
  EXPECT_NE(answer.body.find("Local interceptor"), std::string::npos) << answer.body;
}

}  // namespace
}  // namespace quellith::testbed
