// The alert e-mail routes served for real: real handlers and services over
// a temporary store, requests over loopback HTTP.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cmd/apiserver/app/router/testing/served_api.h"
#include "pkg/api/v1/settings.h"
#include "pkg/inside/emails.h"
#include "util/log/log_capture.h"

namespace quellith::router::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr const char* kCredential = "mail-cred-7781";
constexpr const char* kModify = "/alert/emails/modify-fields";

class AlertRoutesTest : public ServedApiTest {
 protected:
  // Stores settings as the leader's create-or-update does.
  static void StoreSettings(std::vector<std::string> receivers, std::vector<std::string> cc = {}) {
    ASSERT_TRUE(database::AlertEmails().ClearTable());
    v1::AlertEmail mail{.Sender = "alerts@example.org",
                        .EmailToken = kCredential,
                        .Receviers = std::move(receivers),
                        .CcReceviers = std::move(cc),
                        .Server = "smtp.example.org",
                        .Port = 587};
    auto row = inside::ConvertEmailToDBEmail(mail, false);
    ASSERT_TRUE(row);
    ASSERT_TRUE(database::AlertEmails().CreateOrUpdate(*row));
  }
  // The live stored settings, if any.
  static std::optional<v1::AlertEmail> Stored() {
    auto rows = dbtest::MustGetRows(database::AlertEmails(), {});
    if (rows.empty()) return std::nullopt;
    auto mail = inside::ConvertDBEmail2Email(rows.front());
    EXPECT_TRUE(mail) << mail.error();
    return mail.value_or(v1::AlertEmail{});
  }
};

TEST_P(AlertRoutesTest, TheCredentialIsShownToTheAdministratorOnly) {
  StoreSettings({"a@example.org"});
  const Reply bob = Send("GET", "/alert/emails", "user-name=admin&ip=10.0.0.1", bob_token_);
  ASSERT_TRUE(bob.ok()) << bob.body;
  EXPECT_THAT(bob.Text(), HasSubstr(R"("sender":"alerts@example.org")"));
  EXPECT_THAT(bob.body, Not(HasSubstr(kCredential)));
  EXPECT_THAT(bob.Text(), Not(HasSubstr("email_token")));

  const Reply admin = Send("GET", "/alert/emails", "sync=true", admin_token_);
  ASSERT_TRUE(admin.ok()) << admin.body;
  EXPECT_THAT(admin.Text(), HasSubstr(std::string(R"("email_token":")") + kCredential));

  // is_sync selects by the sync flag; an unknown key is refused.
  EXPECT_THAT(Send("GET", "/alert/emails", "is_sync=false", admin_token_).Text(),
              HasSubstr("alerts@example.org"));
  EXPECT_EQ(Send("GET", "/alert/emails", "is_sync=true", admin_token_).Text(), "[]");
  EXPECT_EQ(Send("GET", "/alert/emails", "name=x", admin_token_).message,
            "Get alert email info failed, parse input params error: Unsupport params name=[x]");
  EXPECT_THAT(Send("GET", "/alert/emails", "user-name=admin").message,
              StartsWith("Token interceptor: "));
}

TEST_P(AlertRoutesTest, CreateOrUpdateValidatesAndFillsDefaults) {
  Reply reply = Send("POST", "/alert/emails/create-or-update", "", admin_token_,
                     R"({"sender":"s@example.org","token":"t"})");
  EXPECT_THAT(reply.message, StartsWith("Create or update alert emails failed, validate alert "
                                        "email error, "));
  EXPECT_THAT(reply.message, HasSubstr("Receviers"));
  reply = Send("POST", "/alert/emails/create-or-update", "", admin_token_, "[1]");
  EXPECT_THAT(reply.message, StartsWith("Create or update alert emails failed, parse input "
                                        "params to json error: "));
  EXPECT_FALSE(Stored());

  reply = Send("POST", "/alert/emails/create-or-update", "", admin_token_,
               R"({"sender":"s@example.org","token":"t","receviers":["a@example.org"]})");
  EXPECT_EQ(reply.Text(), "Create or update alert email success.") << reply.body;
  auto stored = Stored();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->Server, v1::DefaultMailServer());
  EXPECT_EQ(stored->Port, 465);
  EXPECT_EQ(stored->Receviers, std::vector<std::string>{"a@example.org"});
}

// The settings decide where the node's alerts go, so a self-registered user
// changes them on no route; the stored settings stay as they were.
TEST_P(AlertRoutesTest, OnlyTheAdministratorChangesTheSettings) {
  const std::string body =
      R"({"sender":"evil@example.net","token":"t","receviers":["evil@example.net"]})";
  struct Case {
    std::string path, body;
  };
  const std::vector<Case> cases = {
      {"/alert/emails/create-or-update", body},
      {kModify, R"({"action":"replace","receviers":"evil@example.net"})"},
      {"/alert/emails/delete", R"({"force-delete":"true"})"},
      {"/alert/emails/clear", ""},
      {"/alert/emails/sync", "[" + body + "]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    StoreSettings({"ops@example.org"});
    const Reply reply = Send("POST", c.path, "", bob_token_, c.body);
    EXPECT_EQ(reply.message,
              "Access4Admin interceptor: bob cannot access this resources, only admin allow to "
              "use this api.");
    auto stored = Stored();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->Sender, "alerts@example.org");
    EXPECT_EQ(stored->Receviers, std::vector<std::string>{"ops@example.org"});
  }
}

// A port beyond the range or an address that is none is refused before
// anything is stored; a sound setting with a port of 1 or 65535 is taken.
TEST_P(AlertRoutesTest, CreateOrUpdateChecksThePortAndTheAddresses) {
  const std::string invalid = "Create or update alert emails failed, validate alert email error, ";
  struct Case {
    std::string what, fields;  // added to a sound sender, token and receivers
    std::string refused;       // "" when stored
  };
  const auto settings = [](const std::string& sender, const std::string& receivers,
                           const std::string& more) {
    return R"({"sender":")" + sender + R"(","token":"t","receviers":[)" + receivers + "]" + more +
           "}";
  };
  const std::string ok_receivers = R"("a@example.org","b@example.org")";
  const std::vector<Case> cases = {
      {"port 1", settings("s@example.org", ok_receivers, R"(,"port":1)"), ""},
      {"port 65535", settings("s@example.org", ok_receivers, R"(,"port":65535)"), ""},
      {"port 70000", settings("s@example.org", ok_receivers, R"(,"port":70000)"),
       invalid + "port 70000 is out of range, it must be 1 to 65535 (0 for the default)."},
      {"port -1", settings("s@example.org", ok_receivers, R"(,"port":-1)"),
       invalid + "port -1 is out of range, it must be 1 to 65535 (0 for the default)."},
      {"a sender without a domain", settings("ops", ok_receivers, ""),
       invalid + "sender \"ops\" is not an e-mail address."},
      {"a sender with a header after it",
       settings("s@example.org\\r\\nBcc: x@example.net", ok_receivers, ""),
       invalid + "sender \"s@example.org\r\nBcc: x@example.net\" is not an e-mail address."},
      {"a receiver with two at signs", settings("s@example.org", R"("a@b@example.org")", ""),
       invalid + "receiver \"a@b@example.org\" is not an e-mail address."},
      {"a receiver with a blank", settings("s@example.org", R"("a b@example.org")", ""),
       invalid + "receiver \"a b@example.org\" is not an e-mail address."},
      {"a copy receiver with an empty label",
       settings("s@example.org", ok_receivers, R"(,"cc":["c@example..org"])"),
       invalid + "cc receiver \"c@example..org\" is not an e-mail address."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(database::AlertEmails().ClearTable());
    const Reply reply =
        Send("POST", "/alert/emails/create-or-update", "", admin_token_, c.fields);
    if (c.refused.empty()) {
      EXPECT_EQ(reply.Text(), "Create or update alert email success.") << reply.body;
      EXPECT_TRUE(Stored());
    } else {
      EXPECT_EQ(reply.message, c.refused);
      EXPECT_FALSE(Stored());
    }
  }
}

TEST_P(AlertRoutesTest, ModifyFieldsCases) {
  // Short names for the addresses the cases use.
  const auto at = [](std::initializer_list<const char*> names) {
    std::vector<std::string> out;
    for (const char* name : names) out.push_back(std::string(name) + "@example.org");
    return out;
  };
  struct Case {
    std::string what, body;
    std::string refused;  // the message; "" when admitted
    std::vector<std::string> receivers = {"a@example.org", "c@example.org"},
                             cc = {"x@example.org"};
    std::string server = "smtp.example.org", sender = "alerts@example.org";
    int port = 587;
  };
  const std::string failed = "Modify alert emails failed, ";
  const std::string invalid = failed + "validate alert email error, ";
  const std::vector<Case> cases = {
      {"append leads", R"({"action":"append","receviers":"c@example.org,d@example.org"})", "",
       at({"c", "d", "a"})},
      {"append two values",
       R"({"action":"append","receviers":["d@example.org","e@example.org,a@example.org"]})", "",
       at({"d", "e", "a", "c"})},
      {"remove", R"({"action":"remove","receviers":"a@example.org"})", "", at({"c"})},
      {"remove what is no address", R"({"action":"remove","receviers":"junk"})", ""},
      {"replace cc", R"({"action":"replace","cc":"y@example.org,z@example.org"})", "",
       at({"a", "c"}), at({"y", "z"})},
      {"two fields, the first applies",
       R"({"action":"replace","server":"mail.example.net","sender":"other@example.org"})", "",
       at({"a", "c"}), at({"x"}), "mail.example.net"},
      {"port", R"({"action":"replace","port":"2525"})", "", at({"a", "c"}), at({"x"}),
       "smtp.example.org", "alerts@example.org", 2525},
      {"port 0 changes nothing", R"({"action":"replace","port":0})", ""},
      {"port not a number", R"({"action":"replace","port":"25x"})",
       failed + "convert port's type to int failed, input params port format error, only "
                "support int type."},
      {"port beyond 65535", R"({"action":"replace","port":"70000"})",
       invalid + "port 70000 is out of range, it must be 1 to 65535 (0 for the default)."},
      {"a sender that is no address", R"({"action":"replace","sender":"ops"})",
       invalid + "sender \"ops\" is not an e-mail address."},
      {"a receiver that is no address",
       R"({"action":"append","receviers":"b@example.org,evil@x.org>, y@z.org"})",
       invalid + "receiver \"evil@x.org>\" is not an e-mail address."},
      {"a copy receiver that is no address", R"({"action":"replace","cc":"@example.org"})",
       invalid + "cc receiver \"@example.org\" is not an e-mail address."},
      {"only an action", R"({"action":"append"})",
       failed + "please input params of email's fields, which you want to modified."},
      {"no action", R"({"server":"s"})",
       failed + "please input params \"action\", action must in [replace, append, remove]."},
      {"unknown action", R"({"action":"merge","server":"s"})",
       failed + "input params \"action\" error, action must in [replace, append, remove]."},
      {"empty list", R"({"action":"replace","cc":[]})", failed + "input params \"cc\" error."},
      {"single key without value", R"({"action":"replace","port":[]})",
       failed + "input params \"port\" has no value."},
      {"sync refused", R"({"action":"replace","server":"s","sync":"true"})",
       failed + "Unsupport params sync=[true]"},
  };
  for (const auto& c : cases) {
    StoreSettings(at({"a", "c"}), at({"x"}));
    const Reply reply = Send("POST", kModify, "", admin_token_, c.body);
    if (c.refused.empty()) {
      EXPECT_EQ(reply.Text(), "Create or update alert email success.") << c.what << reply.body;
    } else {
      EXPECT_EQ(reply.message, c.refused) << c.what;
    }
    auto stored = Stored();
    ASSERT_TRUE(stored) << c.what;
    EXPECT_EQ(stored->Receviers, c.receivers) << c.what;
    EXPECT_EQ(stored->CcReceviers, c.cc) << c.what;
    EXPECT_EQ(stored->Server, c.server) << c.what;
    EXPECT_EQ(stored->Sender, c.sender) << c.what;
    EXPECT_EQ(stored->Port, c.port) << c.what;
    EXPECT_EQ(stored->EmailToken, kCredential) << c.what;
  }
  // With nothing stored there is nothing to change.
  ASSERT_TRUE(database::AlertEmails().ClearTable());
  EXPECT_EQ(Send("POST", kModify, "", admin_token_, R"({"action":"replace","server":"s"})").message,
            failed + "not found email resources from db.");
}

TEST_P(AlertRoutesTest, SyncMergesOnTheLeaderAndReplacesOnAMember) {
  const auto synced_row = [](const std::vector<std::string>& receivers) {
    database::DBAlertEmail row;
    row.Sender = "alerts@example.org";
    row.EmailToken = kCredential;
    row.Receviers = v1::ToJson(receivers);
    row.IsSync = true;
    return row;
  };
  const std::string body = v1::ToJson(std::vector{synced_row({"b", "c"})});
  struct Case {
    std::string what, leader, host;
    std::vector<std::string> receivers;
  };
  const std::vector<Case> cases = {
      {"leader merges", kOwnIp, "", {"a", "b", "c"}},
      {"member replaces", kLeaderIp, "", {"b", "c"}},
      {"a Host naming the leader changes nothing",
       kLeaderIp,
       std::string(kLeaderIp) + ":18080",
       {"b", "c"}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(database::NetworkingNodes().ClearTable());
    StoreNetworking(c.leader, c.leader == kOwnIp ? kLeaderIp : kOwnIp);
    ASSERT_TRUE(database::AlertEmails().ClearTable());
    auto stored = synced_row({"a", "b"});
    ASSERT_TRUE(database::AlertEmails().Sync(stored, false));
    std::vector<std::pair<std::string, std::string>> headers;
    if (!c.host.empty()) headers.emplace_back("Host", c.host);
    const Reply reply = Send("POST", "/alert/emails/sync", "", admin_token_, body, headers);
    EXPECT_EQ(reply.Text(), "Sync alert email success.") << c.what << reply.body;
    EXPECT_EQ(Stored().value_or(v1::AlertEmail{}).Receviers, c.receivers) << c.what;
  }
  EXPECT_THAT(Send("POST", "/alert/emails/sync", "", admin_token_, "{}").message,
              StartsWith("Sync alert emails failed, parse data to json error: "));
  ASSERT_TRUE(database::NetworkingNodes().ClearTable());
  EXPECT_THAT(Send("POST", "/alert/emails/sync", "", admin_token_, body).message,
              StartsWith("Sync alert emails failed, get leader failed, "));
}

TEST_P(AlertRoutesTest, DeleteKeysAndForce) {
  struct Case {
    std::string what, query, body;
    std::string refused;
    bool live_after, any_after;  // a live row; a row at all
  };
  const std::vector<Case> cases = {
      {"soft", "", "{}", "", false, true},
      {"force in the body", "", R"({"force-delete":"false"})", "", false, false},
      {"force in the query", "force-delete=1", "", "", false, false},
      {"user-name", "", R"({"user-name":"admin"})",
       "Delete alert emails failed, local handler Delete emails failed, Unsupport params "
       "user-name=[admin]",
       true, true},
      {"name", "", R"({"name":"x"})",
       "Delete alert emails failed, parse data to json error: Unsupport params name=[x]", true,
       true},
  };
  for (const auto& c : cases) {
    StoreSettings({"a"});
    const Reply reply = Send("POST", "/alert/emails/delete", c.query, admin_token_, c.body);
    if (c.refused.empty()) {
      EXPECT_EQ(reply.Text(), "Delete alert email from database success.") << c.what << reply.body;
    } else {
      EXPECT_EQ(reply.message, c.refused) << c.what;
    }
    EXPECT_EQ(Stored().has_value(), c.live_after) << c.what;
    const bool deleted_row =
        !dbtest::MustGetRows(database::AlertEmails(), {{"deleted_at", "1"}}).empty();
    EXPECT_EQ(c.live_after || deleted_row, c.any_after) << c.what;
  }
  EXPECT_EQ(Send("POST", "/alert/emails/clear", "", admin_token_).Text(),
            "Clear alert email from database success.");
}

// On a member, the change is the leader's to make on its own settings: the
// request itself goes there, with the caller's token.
TEST_P(AlertRoutesTest, AMemberSendsWritesToTheLeader) {
  StubLeader leader(kLeaderIp, {"/duzed-quellith/api/alert/emails/modify-fields",
                                "/duzed-quellith/api/alert/emails/create-or-update"});
  ASSERT_TRUE(leader.ok());
  BeMemberOf(leader);

  Reply reply = Send("POST", kModify, "", admin_token_, R"({"action":"append","receviers":"z@example.org"})");
  EXPECT_EQ(reply.Text(), "Redirect Create emails from leader success.") << reply.body;
  auto received = leader.Take();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].path, "/duzed-quellith/api/alert/emails/modify-fields");
  EXPECT_EQ(received[0].authorization, "Bearer " + admin_token_);
  EXPECT_EQ(received[0].body, R"({"action":"append","receviers":"z@example.org"})")
      << "the body as it came";
  EXPECT_FALSE(Stored()) << "the member stores nothing of its own";

  // A bad request is refused before anything is sent.
  reply = Send("POST", kModify, "", admin_token_, R"({"action":"append"})");
  EXPECT_THAT(reply.message, HasSubstr("please input params of email's fields"));
  EXPECT_TRUE(leader.Take().empty());

  reply = Send("POST", "/alert/emails/create-or-update", "", admin_token_,
               R"({"sender":"s@example.org","token":"t","receviers":["a@example.org"]})");
  EXPECT_EQ(reply.Text(), "Redirect Create emails from leader success.") << reply.body;
  received = leader.Take();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].path, "/duzed-quellith/api/alert/emails/create-or-update");
  EXPECT_EQ(received[0].authorization, "Bearer " + admin_token_);
}

TEST_P(AlertRoutesTest, TheDetailedLogHoldsNoCredential) {
  StoreSettings({"a"});
  log::LogCapture logs(5);
  const std::string secret = "new-mail-cred-9931";
  Reply reply =
      Send("POST", kModify, "", admin_token_, R"({"action":"replace","token":")" + secret + R"("})");
  EXPECT_TRUE(reply.ok()) << reply.body;
  EXPECT_EQ(Stored().value_or(v1::AlertEmail{}).EmailToken, secret);
  reply =
      Send("POST", kModify, "", admin_token_, R"({"action":"bogus","token":")" + secret + R"("})");
  EXPECT_FALSE(reply.ok());
  const std::string text = logs.Text();
  EXPECT_THAT(text, HasSubstr("token:[***]")) << "the conditions were logged";
  EXPECT_THAT(text, Not(HasSubstr(secret)));
  EXPECT_THAT(text, Not(HasSubstr(kCredential)));
}

INSTANTIATE_TEST_SUITE_P(Stores, AlertRoutesTest, dbtest::AllStores(), dbtest::StoreName);

}  // namespace
}  // namespace quellith::router::testing
