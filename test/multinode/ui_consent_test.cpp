// Consent between real API servers on the multi-node bed: three nodes, each
// with its own private session bus and test notification service and its
// own recording systemctl. A consent request travels from the asking node's
// API server to the asked node's desktop and its answer back to the asking
// node's desktop; a node may send notices only in its own name; a networking
// is created only from the nodes whose people agreed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>

#include "test/multinode/calls/bed_calls.h"
#include "test/multinode/testbed.h"

namespace quellith::testbed {
namespace {

using ::testing::HasSubstr;

const std::string kUi = "/external/ui/";

class UiConsentBedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    auto bed = TestBed::Create({{"a", "198.18.0.31"}, {"b", "198.18.0.32"}, {"c", "198.18.0.33"}});
    ASSERT_TRUE(bed.has_value()) << bed.error();
    bed_ = std::move(*bed);
    for (const char* node : {"a", "b", "c"}) {
      auto desktop = Desktop::Attach(*bed_, node);
      ASSERT_TRUE(desktop.has_value()) << desktop.error();
      desktops_[node] = std::move(*desktop);
      auto started = bed_->StartApiServer(node);
      ASSERT_TRUE(started.has_value()) << started.error();
    }
  }

  // A POST to `to`'s user-interface route, sent from inside `from` by the
  // local account `account` (0: root).
  Reply Post(const std::string& from, const std::string& to, const std::string& route,
             const std::string& body = "", unsigned account = 0) {
    return Call(*bed_, from, to,
                {.method = "POST",
                 .path = kUi + route,
                 .body = body,
                 .read_timeout_s = 60,
                 .account = account});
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
  Reply answer = Post("a", "a", "connect-node?node-ip=" + bed_->Ip("b") + "&timeout=30");
  EXPECT_EQ(answer.code, 0) << answer.message;
  EXPECT_EQ(answer.Text(), "connect 198.18.0.32 success.");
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
  EXPECT_EQ(answer.code, -1);
  EXPECT_THAT(answer.message, HasSubstr("request had been rejected by user."));
  answered = desktops_["a"].service->Calls();
  ASSERT_EQ(answered.size(), 2u);
  EXPECT_EQ(answered[1].summary, "组网申请失败");
}

TEST_F(UiConsentBedTest, ANodeSendsNoticesOnlyInItsOwnName) {
  // C names A as its origin: B refuses, shows nothing and posts nothing.
  Reply answer = Post("c", "b", "send-notice?handle_action=true", Notice("a", "b"));
  EXPECT_THAT(answer.message, HasSubstr("send notice failed, the notice names origin 198.18.0.31 "
                                        "but comes from 198.18.0.33"));
  answer = Post("c", "b", "send-notice", Notice("a", "b"));
  EXPECT_EQ(answer.code, -1) << answer.message;
  EXPECT_TRUE(desktops_["b"].service->Calls().empty());
  EXPECT_TRUE(desktops_["a"].service->Calls().empty());

  // A plain notice from C naming itself is shown on B's desktop.
  answer = Post("c", "b", "send-notice", Notice("c", "b"));
  EXPECT_EQ(answer.Text(), "Send notice success.") << answer.message;
  auto shown = desktops_["b"].service->Calls();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].summary, "hello");

  // The routes meant for a node's own desktop do not answer another node.
  answer = Post("c", "b", "connect-node?node-ip=" + bed_->Ip("a"));
  EXPECT_THAT(answer.message, HasSubstr("Local interceptor"));
}

// An address spelt otherwise is the same address: C asks B under mapped
// and bracketed spellings, B's answer goes back to C's one address, and
// each desktop names, on the notice's last line, the address the request
// came from as its own node saw it.
TEST_F(UiConsentBedTest, AConsentAndItsAnswerGoByTheCanonicalAddress) {
  desktops_["b"].service->Next({.after = {dbusnotice::testing::Action("approved_action")}});
  const std::string body = R"({"AppNameKey":"","OriginIp":"::ffff:)" + bed_->Ip("c") +
                           R"(","TargetIp":"[)" + bed_->Ip("b") +
                           R"(]","Summary":"hello","Message":"a consent","TimeOut":0})";
  const Reply answer = Post("c", "b", "send-notice?handle_action=true", body);
  EXPECT_EQ(answer.Text(), "Send notice and handle use action response success.") << answer.message;
  const auto asked = desktops_["b"].service->Calls();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].body, "a consent\n此通知经本机核实来自：198.18.0.33");
  const auto answered = desktops_["c"].service->Calls();
  ASSERT_EQ(answered.size(), 1u);
  EXPECT_EQ(answered[0].summary, "组网申请成功");
  const std::string last = "\n此通知经本机核实来自：198.18.0.32";
  EXPECT_TRUE(answered[0].body.ends_with(last)) << answered[0].body;
}

// A's person creates a networking naming B; B's person answers after a few
// seconds, well inside the time-out the request gives.
TEST_F(UiConsentBedTest, ANetworkingIsCreatedOnlyWithTheNodesThatAgreed) {
  // Each node is a ready server leading only itself, as its networking
  // daemon reports it before any networking is formed.
  for (const char* node : {"a", "b", "c"}) {
    ASSERT_EQ(Sync(*bed_, node, {{node, "Ready"}}), "") << node;
  }
  const std::string b = bed_->Ip("b");
  struct Case {
    const char* name;
    const char* answer;
    std::vector<std::string> success;
    std::string failed;  // B's text under "failed"
    std::vector<std::string> actions;
    unsigned account = 0;  // who asks on A: root or the desktop user
  };
  // In this order: A's action table holds what the cases before stored.
  const std::vector<Case> cases = {
      {"refused, asked by root", "rejected_action", {}, "connect failed, ", {}},
      {"agreed, asked by the desktop user",
       "approved_action",
       {b},
       "",
       {"0 " + b + " -"},
       kDesktopUid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t shown_on_a = desktops_["a"].service->Calls().size();
    desktops_["b"].service->Next(
        {.after = {dbusnotice::testing::Action(c.answer)}, .pause = std::chrono::seconds(3)});
    const Reply created =
        Post("a", "a", "create-networking?timeout=30", R"([")" + b + R"("])", c.account);
    ASSERT_EQ(created.code, 0) << created.message;
    EXPECT_EQ(created.data.value("success", std::vector<std::string>{}), c.success)
        << created.data.dump();
    const auto failed = created.data.value("failed", std::map<std::string, std::string>{});
    if (c.failed.empty()) {
      EXPECT_TRUE(failed.empty()) << created.data.dump();
    } else {
      ASSERT_TRUE(failed.contains(b)) << created.data.dump();
      EXPECT_THAT(failed.at(b), ::testing::StartsWith(c.failed));
      EXPECT_THAT(failed.at(b), HasSubstr("request had been rejected by user."));
    }
    // B's person was asked in A's name; A's desktop shows B's answer.
    auto asked = desktops_["b"].service->Calls();
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back().summary, "算力共享组网申请");
    EXPECT_THAT(asked.back().body, HasSubstr(bed_->Ip("a")));
    auto answered = desktops_["a"].service->Calls();
    ASSERT_EQ(answered.size(), shown_on_a + 1);
    EXPECT_EQ(answered.back().summary, c.success.empty() ? "组网申请失败" : "组网申请成功");
    EXPECT_THAT(answered.back().body, HasSubstr(b));
    // Only an agreed node is stored, as a join on A, the networking's
    // leader; nothing reaches C.
    EXPECT_EQ(Actions(*bed_, "a"), c.actions);
    EXPECT_TRUE(Actions(*bed_, "b").empty());
    EXPECT_TRUE(desktops_["c"].service->Calls().empty());
  }
}

// The person at the desktop (the desktop user, not root) joins C to A's
// networking with A's person's consent, removes C again, and drives the
// node's services.
TEST_F(UiConsentBedTest, TheDesktopUserJoinsRemovesAndControlsServices) {
  for (const char* node : {"a", "b", "c"}) {
    ASSERT_EQ(Sync(*bed_, node, {{node, "Ready"}}), "") << node;
  }
  const std::string a = bed_->Ip("a"), c = bed_->Ip("c");
  desktops_["a"].service->Next({.after = {dbusnotice::testing::Action("approved_action")},
                                .pause = std::chrono::seconds(1)});
  const Reply joined = Post("c", "", "join-networking?timeout=30&leader-ip=" + a, "", kDesktopUid);
  ASSERT_EQ(joined.code, 0) << joined.message;
  EXPECT_EQ(joined.Text(), c + " join networking success.");
  EXPECT_EQ(Actions(*bed_, "a"), std::vector<std::string>{"0 " + c + " -"});

  // A's networking daemon would merge the join; the bed pushes its outcome.
  ASSERT_EQ(Sync(*bed_, "a", {{"a", "Ready"}, {"c", "Ready"}}), "");
  const Reply removed =
      Post("a", "", "remove-node-from-networking?restart-triton-server=false&node-ip=" + c, "",
           kDesktopUid);
  ASSERT_EQ(removed.code, 0) << removed.message;
  EXPECT_EQ(removed.Text(), "remove node from networking success.");
  const auto actions = Actions(*bed_, "a");
  ASSERT_FALSE(actions.empty());
  EXPECT_EQ(actions.front(), "1 " + c + " -");

  desktops_["a"].systemd->ClearCalls();
  const Reply started =
      Call(*bed_, "a", "",
           {.path = kUi + "manage-service", .query = "action=start", .account = kDesktopUid});
  EXPECT_EQ(started.Text(), "start services action has accepted.") << started.message;
  EXPECT_FALSE(desktops_["a"].systemd->Calls().empty());
}

// Any local account reaches loopback, but only root and the desktop user
// may change the node through its desktop routes: another account (here
// uid 65534) is refused on each of them, by loopback and by the node's own
// address, and nothing is asked, stored, run or rewritten.
TEST_F(UiConsentBedTest, AnotherLocalAccountChangesNothing) {
  for (const char* node : {"a", "b"}) {
    ASSERT_EQ(Sync(*bed_, node, {{node, "Ready"}}), "") << node;
  }
  constexpr unsigned kNobody = 65534;
  const std::string b = bed_->Ip("b");
  const std::vector<std::pair<std::string, std::string>> routes = {
      {"create-networking?timeout=30", R"([")" + b + R"("])"},
      {"join-networking?leader-ip=" + b, ""},
      {"remove-node-from-networking", ""},
      {"connect-node?node-ip=" + b, ""},
      {"set-local-node-ip?node-ip=198.18.0.99", ""},
      {"manage-share-service?action=close", ""},
  };
  for (const std::string to : {"", "a"}) {
    for (const auto& [route, body] : routes) {
      SCOPED_TRACE((to.empty() ? "loopback: " : "own address: ") + route);
      const Reply refused = Post("a", to, route, body, kNobody);
      EXPECT_EQ(refused.code, -1);
      EXPECT_THAT(refused.message,
                  ::testing::MatchesRegex("Local interceptor: the caller's socket [0-9.]+:[0-9]+ "
                                          "belongs to nobody \\(uid 65534\\), only root or the "
                                          "desktop user of this node may use this api\\."));
    }
  }
  EXPECT_TRUE(desktops_["a"].service->Calls().empty());
  EXPECT_TRUE(desktops_["b"].service->Calls().empty());
  EXPECT_TRUE(desktops_["a"].systemd->Calls().empty());
  EXPECT_TRUE(Actions(*bed_, "a").empty());
  EXPECT_TRUE(Actions(*bed_, "b").empty());
  EXPECT_EQ(Members(*bed_, "a").size(), 1u);
  // Read-only routes still answer any account on the node.
  EXPECT_EQ(Call(*bed_, "a", "", {.path = kUi + "get-local-ips", .account = kNobody}).code, 0);
}

}  // namespace
}  // namespace quellith::testbed
