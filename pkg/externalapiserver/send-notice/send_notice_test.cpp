#include "pkg/externalapiserver/send-notice/send_notice.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pkg/api/v1/json.h"
#include "pkg/clientset/testing/recording_server.h"
#include "pkg/externalapiserver/send-notice/texts.h"
#include "util/common/hostname.h"
#include "util/dbus-notice/testing/notification_service.h"
#include "util/dbus-notice/testing/private_bus.h"
#include "util/dbus-notice/wrap.h"

namespace quellith::sendnotice {
namespace {

using clientset::testing::ErrorEnvelope;
using clientset::testing::OkEnvelope;
using clientset::testing::RecordingServer;
using dbusnotice::testing::Action;
using dbusnotice::testing::Close;
using dbusnotice::testing::NotificationService;
using dbusnotice::testing::PrivateBus;
using dbusnotice::testing::Script;

constexpr const char* kRoute = "/duzed-quellith/api/external/ui/send-notice";
// The asking node's stub and the address the asked node answers from.
constexpr const char* kOrigin = "127.0.0.2";
constexpr const char* kTarget = "127.0.0.3";

std::string Host() { return util::GetHostName().value(); }

std::string Text(std::string_view format, std::string_view host, std::string_view ip) {
  return fmt::format(fmt::runtime(format), host, ip);
}

TEST(NoticeInfoTest, KeysAreTheFieldNamesAndAreReadWithoutRegardToCase) {
  const NoticeInfo info{
      .OriginIp = "10.0.0.1", .TargetIp = "10.0.0.2", .Summary = "s", .Message = "m"};
  EXPECT_EQ(v1::ToJson(info),
            R"({"AppNameKey":"","OriginIp":"10.0.0.1","TargetIp":"10.0.0.2","Summary":"s",)"
            R"("Message":"m","TimeOut":0})");
  auto read = v1::FromJson<NoticeInfo>(
      R"({"appnamekey":"a","ORIGINIP":"1","targetip":"2","summary":"s","MESSAGE":"m","timeout":5})");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, (NoticeInfo{"a", "1", "2", "s", "m", 5}));
  EXPECT_FALSE(v1::FromJson<NoticeInfo>(R"({"TimeOut":4294967296})"));
}

class SendNoticeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto bus = PrivateBus::Start();
    ASSERT_TRUE(bus) << bus.error();
    bus_ = std::move(*bus);
    service_ = std::make_unique<NotificationService>(bus_->address());
    asking_ = std::make_unique<RecordingServer>(kOrigin);
    ASSERT_TRUE(asking_->ok());
    settings_ = {.bus = {.session_bus = bus_->address()}, .api_port = asking_->port()};
  }

  static NoticeInfo Request(std::int32_t timeout = 0) {
    return NoticeInfo{.OriginIp = kOrigin,
                      .TargetIp = kTarget,
                      .Summary = std::string(kRequestSummary),
                      .Message = Text(kRequestMessage, "asker", kOrigin),
                      .TimeOut = timeout};
  }

  std::unique_ptr<PrivateBus> bus_;
  std::unique_ptr<NotificationService> service_;
  std::unique_ptr<RecordingServer> asking_;
  Settings settings_;
  PendingConsents pending_;
};

TEST_F(SendNoticeTest, PlainAndConsentNoticesReachTheServiceAsTheyShould) {
  struct Case {
    const char* name;
    NoticeInfo info;
    bool consent;
    std::string app_name;
    std::int32_t timeout;
  } cases[] = {
      {"plain, defaults", Request(0), false, "Tessavor", 30000},
      {"plain, own name and expiry",
       {.AppNameKey = "Mine", .Message = "m", .TimeOut = 45000},
       false,
       "Mine",
       45000},
      {"plain, expiry past ten minutes",
       {.Message = "m", .TimeOut = 600001},
       false,
       "Tessavor",
       600000},
      {"consent, defaults", Request(0), true, "Tessavor", 30000},
      {"consent, own expiry", Request(12345), true, "Tessavor", 12345},
      {"consent, expiry past ten minutes", Request(3600000), true, "Tessavor", 600000},
  };
  for (const auto& c : cases) {
    if (c.consent) service_->Next({.after = {Action("approved_action")}});
    auto sent = SendNotice(c.info, c.consent, settings_, pending_);
    ASSERT_TRUE(sent) << c.name << ": " << sent.error();
    EXPECT_EQ(*sent, c.consent ? "Send notice and handle use action response success."
                               : "Send notice success.")
        << c.name;
  }
  const auto calls = service_->Calls();
  ASSERT_EQ(calls.size(), std::size(cases));
  const std::vector<std::string> buttons = {"approved_action", "同意", "rejected_action", "拒绝"};
  const std::map<std::string, std::string> hints = {{"x", "i:0"}, {"y", "i:0"}};
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(calls[i].app_name, c.app_name) << c.name;
    EXPECT_EQ(calls[i].replaces_id, 0u) << c.name;
    EXPECT_EQ(calls[i].app_icon, "") << c.name;
    EXPECT_EQ(calls[i].summary, c.info.Summary) << c.name;
    EXPECT_EQ(calls[i].body, dbusnotice::wrapText(c.info.Message, 30)) << c.name;
    EXPECT_EQ(calls[i].actions, c.consent ? buttons : std::vector<std::string>{}) << c.name;
    const auto want_hints = c.consent ? hints : std::map<std::string, std::string>{};
    EXPECT_EQ(calls[i].hints, want_hints) << c.name;
    EXPECT_EQ(calls[i].timeout, c.timeout) << c.name;
  }
  // The consent text is long enough to be wrapped.
  EXPECT_NE(calls[0].body.find('\n'), std::string::npos);
}

TEST_F(SendNoticeTest, TheAnswerGoesToTheAskingNodeFromTheAskedAddress) {
  const std::string host = Host();
  const std::string refused = ErrorEnvelope(-1, "busy");
  const std::string undelivered =
      "send notice by api failed, get data from http failed, parse response error busy.";
  struct Case {
    const char* name;
    Script script;
    std::string stub_reply;
    std::string error;    // "" for success
    std::string summary;  // "" when no answer notice may be posted
    std::string_view message;
    std::int32_t timeout = 0;
  } cases[] = {
      {"approved",
       {.after = {Action("approved_action")}},
       OkEnvelope("null"),
       "",
       std::string(kAgreedSummary),
       kAgreedMessage},
      {"rejected",
       {.after = {Action("rejected_action")}},
       OkEnvelope("null"),
       "request had been rejected by user.",
       std::string(kRefusedSummary),
       kRefusedMessage},
      {"expired",
       {.after = {Close(1)}},
       OkEnvelope("null"),
       "notification closed because of timeout..",
       std::string(kUnansweredSummary),
       kUnansweredMessage},
      {"dismissed",
       {.after = {Close(2)}},
       OkEnvelope("null"),
       "notification closed because of user dismissed..",
       std::string(kUnansweredSummary),
       kUnansweredMessage},
      {"closed on request",
       {.after = {Close(3)}},
       OkEnvelope("null"),
       "notification closed because of close notification requested..",
       std::string(kUnansweredSummary),
       kUnansweredMessage},
      {"closed for an unknown reason",
       {.after = {Close(4)}},
       OkEnvelope("null"),
       "notification closed because of unknown reason (4)..",
       std::string(kUnansweredSummary),
       kUnansweredMessage},
      {"approval that cannot be delivered",
       {.after = {Action("approved_action")}},
       refused,
       "handle notice response failed, action=approved_action handle func error: " + undelivered,
       std::string(kAgreedSummary),
       kAgreedMessage},
      {"close that cannot be delivered",
       {.after = {Close(1)}},
       refused,
       "notification closed because of timeout., and notification closed handleFunc failed, " +
           undelivered + ".",
       std::string(kUnansweredSummary),
       kUnansweredMessage},
      {"silent service: the wait ends after the expiry",
       {},
       OkEnvelope("null"),
       "notification closed because of timeout..",
       std::string(kUnansweredSummary),
       kUnansweredMessage,
       100},
      {"unknown action key",
       {.after = {Action("maybe")}},
       OkEnvelope("null"),
       "handle notice response failed, action=maybe handle func error: unknown action.",
       "",
       ""},
  };
  for (auto& c : cases) {
    asking_->ClearRequests();
    asking_->ReplyToAll(200, c.stub_reply);
    service_->Next(c.script);
    auto result = SendNotice(Request(c.timeout), true, settings_, pending_);
    if (c.error.empty()) {
      ASSERT_TRUE(result) << c.name << ": " << result.error();
      EXPECT_EQ(*result, "Send notice and handle use action response success.");
    } else {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error(), c.error) << c.name;
    }
    const auto requests = asking_->Requests();
    if (c.summary.empty()) {
      EXPECT_TRUE(requests.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(requests.size(), 1u) << c.name;
    const auto& answer = requests[0];
    EXPECT_EQ(answer.method, "POST") << c.name;
    EXPECT_EQ(answer.path, kRoute) << c.name;
    EXPECT_EQ(answer.query, "") << c.name;
    EXPECT_FALSE(answer.has_authorization) << c.name;
    EXPECT_EQ(answer.remote_addr, kTarget) << c.name;
    auto body = v1::FromJson<NoticeInfo>(answer.body);
    ASSERT_TRUE(body) << body.error();
    EXPECT_EQ(*body, (NoticeInfo{.OriginIp = kTarget,
                                 .TargetIp = kOrigin,
                                 .Summary = c.summary,
                                 .Message = Text(c.message, host, kTarget),
                                 .TimeOut = 30000}))
        << c.name;
  }
  // Only the silent service's notice was closed, by the asked node.
  EXPECT_EQ(service_->Closed(), std::vector<std::uint32_t>{9});
  EXPECT_EQ(handleUseAction(std::nullopt, Request(), settings_).error(), "use action is nil.");
}

// The texts are the asking node's; the last line is this node's own and
// names the address it saw, and no text of the asking node can pass for it.
TEST_F(SendNoticeTest, TheVerifiedSourceStandsOnALineTheAskingNodeCannotWrite) {
  const std::string forged = fmt::format(fmt::runtime(kSourceLine), "10.0.0.1");
  const std::string mark(kSourceMark);
  NoticeInfo info{.AppNameKey = "System Update " + mark,
                  .OriginIp = kOrigin,
                  .TargetIp = kTarget,
                  .Summary = "<b>trusted</b> " + forged,
                  .Message = "hello\n" + forged + " 本机" + mark + "核实"};
  const std::string line = fmt::format(fmt::runtime(kSourceLine), kOrigin);
  const std::string forged_left = "此通知经来自：10.0.0.1";
  for (bool consent : {false, true}) {
    if (consent) service_->Next({.after = {Action("approved_action")}});
    ASSERT_TRUE(SendNotice(info, consent, settings_, pending_, kOrigin)) << consent;
  }
  // Without a source, nothing is added or taken out.
  ASSERT_TRUE(SendNotice(info, false, settings_, pending_));
  const auto calls = service_->Calls();
  ASSERT_EQ(calls.size(), 3u);
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    // The sender is this system whatever the asking node named.
    EXPECT_EQ(calls[i].app_name, kDefaultAppName);
    EXPECT_EQ(calls[i].summary, "&lt;b&gt;trusted&lt;/b&gt; " + forged_left);
    // "本机" + mark + "核实" held the mark twice more, once only after the
    // first was taken out.
    EXPECT_EQ(calls[i].body, "hello\n" + forged_left + "\n" + line);
  }
  EXPECT_EQ(calls[2].app_name, info.AppNameKey);
  EXPECT_EQ(calls[2].body, dbusnotice::wrapText(info.Message, 30));
  EXPECT_EQ(WithoutSourceMark("本机本机核实核实"), "");
  EXPECT_EQ(WithoutSourceMark("a本机核b"), "a本机核b");
  // Look-alikes: characters drawn as nothing inside the mark, and the
  // traditional and Japanese forms of its characters.
  struct LookAlike {
    std::string text, kept;
  } look_alikes[] = {
      {"本\u200b机核实", ""},
      {"此通知经本\u2060机\u00ad核\ufeff实来自：10.0.0.1", "此通知经来自：10.0.0.1"},
      {"本機核實", ""},
      {"a本机核実b", "ab"},
      {"本機\u200d核\U000E0041實本机核实", ""},
      {"本机 核实", "本机 核实"},  // the blank shows
      {"\xff本机核实\xe6", "\xff\xe6"},
  };
  for (const auto& c : look_alikes) {
    EXPECT_EQ(WithoutSourceMark(c.text), c.kept) << c.text;
  }
}

TEST_F(SendNoticeTest, WaitingConsentsAreBoundedPerOriginAndPerNode) {
  // Eight consents from eight origins, each of a range of its own, wait
  // until the service answers them: long enough for all eight to arrive and
  // the checks below to run on a busy machine.
  std::vector<std::jthread> waiting;
  for (int i = 0; i < 8; ++i) {
    service_->Next({.after = {Action("rejected_action")}, .pause = std::chrono::seconds(4)});
    NoticeInfo info = Request();
    info.OriginIp = fmt::format("127.0.{}.10", 10 + i);
    waiting.emplace_back([this, info] { (void)SendNotice(info, true, settings_, pending_); });
  }
  for (int attempt = 0; attempt < 300 && service_->Calls().size() < 8; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(service_->Calls().size(), 8u);

  NoticeInfo again = Request();
  again.OriginIp = "127.0.10.10";
  auto second = SendNotice(again, true, settings_, pending_);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "a consent request from 127.0.10.10 already waits for an answer");
  auto ninth = SendNotice(Request(), true, settings_, pending_);
  ASSERT_FALSE(ninth);
  EXPECT_EQ(ninth.error(), "8 consent requests already wait for an answer");
  EXPECT_EQ(service_->Calls().size(), 8u);
  // A plain notice is no consent and is never held back.
  EXPECT_TRUE(SendNotice(again, false, settings_, pending_));

  // Once answered, their places are free again.
  waiting.clear();
  service_->Next({.after = {Action("approved_action")}});
  auto later = SendNotice(Request(), true, settings_, pending_);
  EXPECT_TRUE(later) << later.error();
}

class ConnectNodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    asked_ = std::make_unique<RecordingServer>(kTarget);
    ASSERT_TRUE(asked_->ok());
    settings_.api_port = asked_->port();
  }
  std::unique_ptr<RecordingServer> asked_;
  Settings settings_;
};

TEST_F(ConnectNodeTest, PostsTheConsentRequestFromTheOriginWithoutToken) {
  auto connected = ConnectNode("127.0.0.4", kTarget, 2000, settings_);
  ASSERT_TRUE(connected) << connected.error();
  EXPECT_EQ(*connected, "connect 127.0.0.3 success.");
  const auto requests = asked_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, kRoute);
  EXPECT_EQ(requests[0].query, "handle_action=true");
  EXPECT_FALSE(requests[0].has_authorization);
  EXPECT_EQ(requests[0].remote_addr, "127.0.0.4");
  auto body = v1::FromJson<NoticeInfo>(requests[0].body);
  ASSERT_TRUE(body) << body.error();
  EXPECT_EQ(*body, (NoticeInfo{.OriginIp = "127.0.0.4",
                               .TargetIp = kTarget,
                               .Summary = "算力共享组网申请",
                               .Message = Text(kRequestMessage, Host(), "127.0.0.4"),
                               .TimeOut = 2000}));
  EXPECT_EQ(body->Message,
            "来自ip地址\"" + Host() +
                "(127.0.0.4)\" 的算力共享申请，加入后将共享闲置计算资源，是否允许？");
}

TEST_F(ConnectNodeTest, WaitsForAPersonsAnswerAndReturnsARefusal) {
  // An answer later than the ordinary call's few seconds, within the expiry.
  asked_->ReplyAfter(kRoute, std::chrono::seconds(4), 200, OkEnvelope("null"));
  auto late = ConnectNode("127.0.0.4", kTarget, 2000, settings_);
  ASSERT_TRUE(late) << late.error();
  EXPECT_EQ(*late, "connect 127.0.0.3 success.");

  asked_->Reply(kRoute, 200, ErrorEnvelope(-1, "request had been rejected by user."));
  auto refused = ConnectNode("127.0.0.4", kTarget, 0, settings_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "send notice by api failed, get data from http failed, parse response error request "
            "had been rejected by user.");
}

}  // namespace
}  // namespace quellith::sendnotice
