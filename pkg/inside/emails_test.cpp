// Alert e-mail settings to rows and back: the defaults of server and port,
// the exact list texts (absent, empty and escaped lists), the sync flag, and
// unreadable stored lists.
#include "pkg/inside/emails.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/api/v1/json.h"
#include "pkg/api/v1/settings.h"
#include "util/db/row_string.h"

namespace quellith::inside {
namespace {

using ::testing::StartsWith;
using Lists = std::vector<std::string>;

TEST(EmailConvertTest, SettingsGiveTheRowTexts) {
  struct Case {
    const char* what;
    v1::AlertEmail mail;
    bool is_sync;
    std::string server;
    int port;
    const char* receivers;
    const char* cc;
  };
  const std::vector<Case> cases = {
      {"no server and port: the defaults",
       {.Sender = "ops@example.test", .EmailToken = "pw", .Receviers = Lists{"a", "b"}},
       false,
       v1::DefaultMailServer(),
       465,
       R"(["a","b"])",
       "null"},
      {"server, port and copies of its own",
       {.Sender = "ops@example.test",
        .EmailToken = "pw",
        .Receviers = Lists{"<a@example.test>"},
        .CcReceviers = {"c", "d"},
        .Server = "smtp.example.test",
        .Port = 587},
       true,
       "smtp.example.test",
       587,
       R"(["\u003ca@example.test\u003e"])",
       R"(["c","d"])"},
      {"absent receivers",
       {.Sender = "s", .EmailToken = "t"},
       false,
       v1::DefaultMailServer(),
       465,
       "null",
       "null"},
      {"present empty receivers",
       {.Sender = "s", .EmailToken = "t", .Receviers = Lists{}},
       false,
       v1::DefaultMailServer(),
       465,
       "[]",
       "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto row = ConvertEmailToDBEmail(c.mail, c.is_sync);
    ASSERT_TRUE(row.has_value()) << row.error();
    EXPECT_EQ(row->ID, 0u);
    EXPECT_EQ(row->Server, c.server);
    EXPECT_EQ(row->Port, c.port);
    EXPECT_EQ(row->Sender, c.mail.Sender);
    EXPECT_EQ(row->EmailToken, c.mail.EmailToken);
    EXPECT_EQ(row->Receviers, std::optional<std::string>(c.receivers));
    EXPECT_EQ(row->CcReceviers, std::optional<std::string>(c.cc));
    EXPECT_EQ(row->IsSync, std::optional<bool>(c.is_sync));

    // Back again: the same settings, with the defaults filled in.
    auto back = ConvertDBEmail2Email(*row);
    ASSERT_TRUE(back.has_value()) << back.error();
    v1::AlertEmail expected = c.mail;
    expected.Server = c.server;
    expected.Port = c.port;
    EXPECT_EQ(*back, expected);
  }

  // The wire form of the row: the spellings peers rely on, the flag written
  // even when false.
  v1::AlertEmail plain{.Sender = "s", .EmailToken = "t", .Receviers = Lists{"a"}};
  plain.Server = "mail.example.test";
  auto row = ConvertEmailToDBEmail(plain, false);
  ASSERT_TRUE(row.has_value());
  EXPECT_THAT(db::RowString(*row),
              StartsWith(R"({"server":"mail.example.test","port":465,"sender":"s",)"
                         R"("email_token":"t","receviers":"[\"a\"]","cc_receviers":"null",)"
                         R"("is_sync":false,)"));
}

TEST(EmailConvertTest, RowsGiveTheSettings) {
  struct Case {
    const char* what;
    database::DBAlertEmail row;
    const char* json;  // of the settings
  };
  const std::vector<Case> cases = {
      {"nothing stored", {}, R"({"sender":"","token":"","receviers":null})"},
      {"every field, the sync flag not carried",
       {.Server = "smtp.example.test",
        .Port = 25,
        .Sender = "s",
        .EmailToken = "t",
        .Receviers = R"(["a","b"])",
        .CcReceviers = R"(["c"])",
        .IsSync = true},
       R"({"sender":"s","token":"t","receviers":["a","b"],"cc":["c"],)"
       R"("server":"smtp.example.test","port":25})"},
      {"null lists are none",
       {.Sender = "s", .EmailToken = "t", .Receviers = "null", .CcReceviers = "null"},
       R"({"sender":"s","token":"t","receviers":null})"},
      {"an empty receiver list stays a list",
       {.Sender = "s", .EmailToken = "t", .Receviers = "[]", .CcReceviers = "[]"},
       R"({"sender":"s","token":"t","receviers":[]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto mail = ConvertDBEmail2Email(c.row);
    ASSERT_TRUE(mail.has_value()) << mail.error();
    EXPECT_EQ(v1::ToJson(*mail), c.json);
  }
}

TEST(EmailConvertTest, UnreadableListsFailAndAbsentInputsGiveNothing) {
  struct Case {
    std::optional<std::string> database::DBAlertEmail::*member;
    const char* text;
  };
  const std::vector<Case> cases = {
      {&database::DBAlertEmail::Receviers, ""},
      {&database::DBAlertEmail::Receviers, "a,b"},
      {&database::DBAlertEmail::CcReceviers, R"({"a":1})"},
      {&database::DBAlertEmail::CcReceviers, "[1]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    database::DBAlertEmail row{.Sender = "s", .Receviers = R"(["a"])"};
    row.*c.member = c.text;
    auto mail = ConvertDBEmail2Email(row);
    ASSERT_FALSE(mail.has_value());
    EXPECT_THAT(mail.error(), StartsWith("convert string to lists error, "));
    auto maybe = ConvertDBEmail2Email(&row);
    ASSERT_FALSE(maybe.has_value());
    EXPECT_EQ(maybe.error(), mail.error());
  }

  auto no_row = ConvertEmailToDBEmail(static_cast<const v1::AlertEmail*>(nullptr), true);
  ASSERT_TRUE(no_row.has_value());
  EXPECT_EQ(*no_row, std::nullopt);
  auto no_mail = ConvertDBEmail2Email(static_cast<const database::DBAlertEmail*>(nullptr));
  ASSERT_TRUE(no_mail.has_value());
  EXPECT_EQ(*no_mail, std::nullopt);

  const v1::AlertEmail mail{.Sender = "s", .EmailToken = "t", .Receviers = Lists{"a"}};
  auto some = ConvertEmailToDBEmail(&mail, true);
  ASSERT_TRUE(some.has_value());
  ASSERT_TRUE(some->has_value());
  EXPECT_EQ(**some, *ConvertEmailToDBEmail(mail, true));
}

}  // namespace
}  // namespace quellith::inside
