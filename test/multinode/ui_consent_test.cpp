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

  // A POST to `to`'s user-interface route, sent from inside `from`.
  Reply Post(const std::string& from, const std::string& to, const std::string& route,
             const std::string& body = "") {
    return Call(*bed_, from, to,
                {.method = "POST", .path = kUi + route, .body = body, .read_timeout_s = 60});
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
  };
  // In this order: A's action table holds what the cases before stored.
  const std::vector<Case> cases = {
      {"refused", "rejected_action", {}, "connect failed, ", {}},
      {"agreed", "approved_action", {b}, "", {"0 " + b + " -"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t shown_on_a = desktops_["a"].service->Calls().size();
    desktops_["b"].service->Next(
        {.after = {dbusnotice::testing::Action(c.answer)}, .pause = std::chrono::seconds(3)});
    const Reply created = Post("a", "a", "create-networking?timeout=30", R"([")" + b + R"("])");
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

}  // namespace
}  // namespace quellith::testbed
