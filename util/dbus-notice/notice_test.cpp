#include "util/dbus-notice/notice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "util/dbus-notice/testing/notification_service.h"
#include "util/dbus-notice/testing/private_bus.h"
#include "util/result/result.h"

namespace quellith::dbusnotice {
namespace {

using testing::Action;
using testing::Close;
using testing::NotificationService;
using testing::PrivateBus;
using testing::Script;

class NoticeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto bus = PrivateBus::Start();
    ASSERT_TRUE(bus) << bus.error();
    bus_ = std::move(*bus);
    service_ = std::make_unique<NotificationService>(bus_->address());
    settings_.session_bus = bus_->address();
  }

  // Every notice closes its connection: only the service (and the test's
  // own connections) stay on the bus.
  void ExpectOnlyOnBus(std::vector<std::string> expected) {
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> connections;
    for (int attempt = 0; attempt < 40; ++attempt) {
      connections = bus_->Connections();
      std::sort(connections.begin(), connections.end());
      if (connections == expected) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(connections, expected);
  }

  // A handler that records the keys it was given and answers `result`.
  AnswerHandler Recording(std::vector<std::string>& keys, Outcome result = {}) {
    return [&keys, result](std::string_view key) {
      keys.emplace_back(key);
      return result;
    };
  }

  static Notice Consent(std::int32_t timeout = 30000) {
    return Notice{.AppName = "Tessavor",
                  .Summary = "title",
                  .Body = "body",
                  .Actions = {"approved_action", "同意", "rejected_action", "拒绝"},
                  .Hints = {{"x", 0}, {"y", 0}},
                  .Timeout = timeout};
  }

  std::unique_ptr<PrivateBus> bus_;
  std::unique_ptr<NotificationService> service_;
  Settings settings_;
};

TEST_F(NoticeTest, NotifyCarriesTheEightArgumentsWithBodyWrappedAndExpiryBounded) {
  struct Case {
    std::int32_t timeout;
    std::int32_t sent;
  } cases[] = {{0, 30000},       {-1, 30000},         {1, 1}, {45000, 45000}, {600000, 600000},
               {600001, 600000}, {2147483647, 600000}};
  for (const auto& c : cases) {
    Notice notice{.AppName = "app",
                  .ReplacesID = 7,
                  .AppIcon = "icon",
                  .Summary = "summary",
                  .Body = "aaaaaaaaaaaaaa bbbbbbbbbbbbbbbb c",
                  .Actions = {"k", "label"},
                  .Hints = {{"x", 0}, {"urgency-text", std::string("high")}},
                  .Timeout = c.timeout,
                  .OriginNodeIp = "10.0.0.1",
                  .TargetNodeIp = "10.0.0.2"};
    ASSERT_TRUE(SendNotice(notice, settings_)) << c.timeout;
  }
  const auto calls = service_->Calls();
  ASSERT_EQ(calls.size(), std::size(cases));
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const auto& call = calls[i];
    EXPECT_EQ(call.app_name, "app");
    EXPECT_EQ(call.replaces_id, 7u);
    EXPECT_EQ(call.app_icon, "icon");
    EXPECT_EQ(call.summary, "summary");
    EXPECT_EQ(call.body, "aaaaaaaaaaaaaa\nbbbbbbbbbbbbbbbb c");
    EXPECT_EQ(call.actions, (std::vector<std::string>{"k", "label"}));
    EXPECT_EQ(call.hints,
              (std::map<std::string, std::string>{{"urgency-text", "s:high"}, {"x", "i:0"}}));
    EXPECT_EQ(call.timeout, cases[i].sent) << cases[i].timeout;
  }
  ExpectOnlyOnBus({service_->UniqueName()});
}

TEST_F(NoticeTest, TheSourceLineStandsOnItsOwnBelowTheWrappedBody) {
  const std::string source = "from 10.0.0.9 (checked)";
  struct Case {
    std::string body, source, sent;
  } cases[] = {
      {"aaaaaaaaaaaaaa bbbbbbbbbbbbbbbb c", source,
       "aaaaaaaaaaaaaa\nbbbbbbbbbbbbbbbb c\n" + source},
      // Line breaks of the body are wrapped away; only the source line
      // follows one.
      {"a\nfrom 10.0.0.1 (checked)", source, "a from 10.0.0.1 (checked)\n" + source},
      {"", source, source},
      {"a b", "", "a b"},
      // The service reads bodies as markup: another node's tags, links and
      // entities show as the text they are.
      {"<b>x</b> <a href=\"http://e/\">y</a>", "",
       "&lt;b&gt;x&lt;/b&gt; &lt;a\nhref=\"http://e/\"&gt;y&lt;/a&gt;"},
      {"<img src=\"file:///x\"/> &amp; &#60;", "<i>" + source,
       "&lt;img src=\"file:///x\"/&gt; &amp;amp;\n&amp;#60;\n&lt;i&gt;" + source},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(
        SendNotice(Notice{.Summary = "s", .Body = c.body, .SourceLine = c.source}, settings_));
  }
  const auto calls = service_->Calls();
  ASSERT_EQ(calls.size(), std::size(cases));
  for (std::size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i].body, cases[i].sent) << i;
}

TEST_F(NoticeTest, AnswersEndTheWaitAsTheServiceGivesThem) {
  const std::string handler_error = "post answer failed, unreachable";
  struct Case {
    const char* name;
    Script script;
    Outcome handler_result;
    std::vector<std::string> keys;
    std::string error;  // "" for success
  } cases[] = {
      {"approved", {.after = {Action("approved_action")}}, {}, {"approved_action"}, ""},
      {"rejected",
       {.after = {Action("rejected_action")}},
       {},
       {"rejected_action"},
       "request had been rejected by user."},
      {"another key counts as an answer", {.after = {Action("other")}}, {}, {"other"}, ""},
      {"expired", {.after = {Close(1)}}, {}, {"close"}, "notification closed because of timeout.."},
      {"dismissed",
       {.after = {Close(2)}},
       {},
       {"close"},
       "notification closed because of user dismissed.."},
      {"closed on request",
       {.after = {Close(3)}},
       {},
       {"close"},
       "notification closed because of close notification requested.."},
      {"unknown reason",
       {.after = {Close(4)}},
       {},
       {"close"},
       "notification closed because of unknown reason (4).."},
      {"handler fails on an action",
       {.after = {Action("approved_action")}},
       std::unexpected(handler_error),
       {"approved_action"},
       "handle notice response failed, action=approved_action handle func error: " + handler_error},
      {"handler fails on a close",
       {.after = {Close(1)}},
       std::unexpected(handler_error),
       {"close"},
       "notification closed because of timeout., and notification closed handleFunc failed, " +
           handler_error + "."},
      {"an answer before Notify's reply is judged once the id is known",
       {.before_reply = {Action("rejected_action")}},
       {},
       {"rejected_action"},
       "request had been rejected by user."},
      {"a signal for another id is passed over",
       {.after = {testing::ActionForOtherId(100, "approved_action"), Close(2)}},
       {},
       {"close"},
       "notification closed because of user dismissed.."},
      {"a malformed signal ends the wait",
       {.after = {testing::MalformedAction(), Action("approved_action")}},
       {},
       {},
       "listen signal error, unexpected argument types in ActionInvoked signal"},
  };
  for (auto& c : cases) {
    service_->Next(c.script);
    std::vector<std::string> keys;
    auto result =
        SendNoticeAndHandleResponse(Consent(), Recording(keys, c.handler_result), settings_);
    if (c.error.empty()) {
      EXPECT_TRUE(result) << c.name << ": " << result.error();
    } else {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error(), c.error) << c.name;
    }
    EXPECT_EQ(keys, c.keys) << c.name;
    ExpectOnlyOnBus({service_->UniqueName()});
  }
  EXPECT_TRUE(service_->Closed().empty());
}

TEST_F(NoticeTest, SignalsFromAnyoneButTheServiceChangeNothing) {
  testing::RogueSender rogue(bus_->address());
  // The rogue broadcasts approval for the id the notice is about to get,
  // before and while the notice waits; the service then refuses.
  const std::uint32_t id = 1;
  service_->Next({.after = {Action("rejected_action")}, .pause = std::chrono::milliseconds(400)});
  std::jthread broadcaster([&] {
    for (int i = 0; i < 6; ++i) {
      rogue.Send(Action("approved_action"), id);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  std::vector<std::string> keys;
  auto result = SendNoticeAndHandleResponse(Consent(), Recording(keys), settings_);
  broadcaster.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "request had been rejected by user.");
  EXPECT_EQ(keys, std::vector<std::string>{"rejected_action"});
  ASSERT_EQ(service_->Calls().size(), 1u);
  EXPECT_EQ(service_->Calls()[0].id, id);
}

TEST_F(NoticeTest, SilentServiceEndsAsATimeoutAfterTheExpiryAndTheNoticeIsClosed) {
  service_->Next({});  // shown, never answered
  std::vector<std::string> keys;
  const auto start = std::chrono::steady_clock::now();
  auto result = SendNoticeAndHandleResponse(Consent(200), Recording(keys), settings_);
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "notification closed because of timeout..");
  EXPECT_EQ(keys, std::vector<std::string>{"close"});
  EXPECT_GE(waited, std::chrono::milliseconds(200) + kAnswerGrace);
  EXPECT_LT(waited, std::chrono::milliseconds(200) + kAnswerGrace + std::chrono::seconds(5));
  EXPECT_EQ(service_->Closed(), std::vector<std::uint32_t>{1});
  ExpectOnlyOnBus({service_->UniqueName()});
}

// Once the asker has gone, nobody waits for the answer: the notice is taken
// down, the handler is not called and the wait ends.
TEST_F(NoticeTest, AnAskerThatWentAwayWithdrawsTheNotice) {
  service_->Next({});  // shown, never answered
  std::vector<std::string> keys;
  std::atomic<int> asked{0};
  auto result = SendNoticeAndHandleResponse(Consent(600000), Recording(keys), settings_,
                                            [&asked] { return ++asked >= 3; });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "the asker went away before an answer, the notice was withdrawn.");
  EXPECT_TRUE(keys.empty());
  EXPECT_EQ(service_->Closed(), std::vector<std::uint32_t>{1});
  ExpectOnlyOnBus({service_->UniqueName()});
}

TEST_F(NoticeTest, AFailedNotifyEndsTheListenerToo) {
  service_->Next({.refuse = "org.freedesktop.Notifications.Error.Refused"});
  std::vector<std::string> keys;
  auto result = SendNoticeAndHandleResponse(Consent(), Recording(keys), settings_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "Error sending notification: failed to call Notify: "
            "org.freedesktop.Notifications.Error.Refused: notice refused by the test");
  EXPECT_TRUE(keys.empty());
  ExpectOnlyOnBus({service_->UniqueName()});
}

TEST_F(NoticeTest, WithoutServiceOrBusTheNoticeFailsAndLeavesNothingOpen) {
  service_.reset();
  ExpectOnlyOnBus({});
  std::vector<std::string> keys;
  const std::string no_service = "Error sending notification: failed to call Notify: ";
  auto plain = SendNotice(Consent(), settings_);
  ASSERT_FALSE(plain);
  EXPECT_TRUE(plain.error().starts_with(no_service)) << plain.error();
  auto answered = SendNoticeAndHandleResponse(Consent(), Recording(keys), settings_);
  ASSERT_FALSE(answered);
  EXPECT_TRUE(answered.error().starts_with(no_service)) << answered.error();
  EXPECT_TRUE(keys.empty());
  ExpectOnlyOnBus({});

  const Settings nowhere{.session_bus = "unix:path=" + bus_->directory() + "/no-such-bus"};
  const std::string no_bus = "Error connecting to session bus: ";
  auto unreachable_plain = SendNotice(Consent(), nowhere);
  ASSERT_FALSE(unreachable_plain);
  EXPECT_TRUE(unreachable_plain.error().starts_with(no_bus)) << unreachable_plain.error();
  auto unreachable = SendNoticeAndHandleResponse(Consent(), Recording(keys), nowhere);
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(unreachable.error().starts_with(no_bus)) << unreachable.error();
}

TEST(SessionBusAddressTest, SettingFirstThenTheEnvironment) {
  const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string kept = saved ? saved : "";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/env/bus", 1);
  EXPECT_EQ(SessionBusAddress({.session_bus = "unix:path=/set/bus"}), "unix:path=/set/bus");
  EXPECT_EQ(SessionBusAddress({}), "unix:path=/env/bus");
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  EXPECT_EQ(SessionBusAddress({}), "");
  auto failed = SendNotice(Notice{}, {});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Error connecting to session bus: no session bus address"))
      << failed.error();
  if (saved) ::setenv("DBUS_SESSION_BUS_ADDRESS", kept.c_str(), 1);
}

}  // namespace
}  // namespace quellith::dbusnotice
