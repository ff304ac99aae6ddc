// The emails commands against a loopback server that records requests.
#include "pkg/cli/emails/emails.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>

#include "pkg/api/v1/json_text.h"
#include "pkg/cli/homeconfig/testing/home_fixture.h"
#include "pkg/cli/output/table.h"
#include "pkg/clientset/testing/recording_server.h"

namespace quellith::cli::emails {
namespace {

using clientset::testing::ErrorEnvelope;
using clientset::testing::OkEnvelope;
using clientset::testing::RecordedRequest;
using clientset::testing::RecordingServer;
using homeconfig::testing::TempDir;
using homeconfig::testing::WriteFile;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kEmails = "/duzed-quellith/api/alert/emails";
constexpr const char* kCreate = "/duzed-quellith/api/alert/emails/create-or-update";
constexpr const char* kDelete = "/duzed-quellith/api/alert/emails/delete";
constexpr const char* kValidate = "/duzed-quellith/api/oauth/tokens/validate";
constexpr const char* kMailPassword = "mail-secret-42";

class EmailCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ok());
    config_ = (dir_.path() / "config").string();
    WriteFile(config_,
              "server: 127.0.0.1\nport: " + std::to_string(server_.port()) + "\ntoken: tok\n");
    env_.out = &out_;
    env_.now = *v1::Time::ParseRFC3339("2026-12-16T12:00:00Z");
    null_in_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    env_.terminal.in_fd = null_in_;
  }
  void TearDown() override { ::close(null_in_); }

  // The requests after the token check; each carries the configured token.
  std::vector<RecordedRequest> Sent() {
    auto requests = server_.Requests();
    EXPECT_FALSE(requests.empty());
    if (requests.empty()) return {};
    EXPECT_EQ(requests[0].path, kValidate);
    requests.erase(requests.begin());
    for (const auto& request : requests) EXPECT_EQ(request.authorization, "Bearer tok");
    return requests;
  }
  std::string File(const std::string& name, const std::string& text) {
    const auto path = dir_.path() / name;
    WriteFile(path, text);
    return path.string();
  }
  CreateOptions Flags() {
    CreateOptions options;
    options.config = config_;
    options.server = "smtp.example.com";
    options.sender = "ops@example.com";
    options.password = {kMailPassword};
    options.receviers = {"a@example.com", "b@example.com"};
    return options;
  }

  TempDir dir_;
  RecordingServer server_;
  std::string config_;
  std::ostringstream out_;
  Environment env_;
  int null_in_ = -1;
};

TEST_F(EmailCommands, CreateAndUpdateFromFlags) {
  const std::string body =
      R"({"sender":"ops@example.com","token":"mail-secret-42","receviers":["a@example.com",)"
      R"("b@example.com"],"cc":["c@example.com"],"server":"smtp.example.com","port":465})";
  for (const std::string verb : {"create", "update"}) {
    server_.ClearRequests();
    out_.str("");
    CreateOptions options = Flags();
    options.cc = {"c@example.com"};
    auto outcome = CreateOrUpdateAlertEmails(options, verb, env_);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(out_.str(), verb + " alert email by command successfully.\n");
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].path, kCreate);
    EXPECT_EQ(sent[0].body, body) << verb;  // update sends what create sends
  }
}

TEST_F(EmailCommands, FlagsCheckedBeforeTheConfiguration) {
  const std::string missing = (dir_.path() / "missing").string();
  struct Case {
    CreateOptions options;
    std::string error;
  };
  Case cases[] = {
      {Flags(), ""},
      {Flags(), ""},
      {Flags(), ""},
  };
  cases[0].options.sender = "";
  cases[0].error =
      "create alert email by command failed, please input params --sender, which is sender's "
      "email address..";
  cases[1].options.password = {};  // only --sender (and receivers): the password is missing
  cases[1].options.receviers = {};
  cases[1].error =
      "create alert email by command failed, please input params --password, which is sender's "
      "email password or token..";
  cases[2].options.receviers = {};
  cases[2].error =
      "create alert email by command failed, please input params --receviers, which is "
      "receviers' emails, multiple receviers input format like: "
      "--receviers=\"alice@example.com,bob@example.com\". .";
  for (auto& c : cases) {
    c.options.config = missing;
    auto outcome = CreateOrUpdateAlertEmails(c.options, "create", env_);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), c.error);
    EXPECT_THAT(outcome.error(), Not(HasSubstr(kMailPassword)));
  }
  EXPECT_EQ(out_.str(), "");  // the loader would have named the missing file
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(EmailCommands, CreateFromFile) {
  const std::string file = File(
      "mail.yaml",
      "sender: ops@example.com\ntoken: mail-secret-42\nreceviers:\n- a@example.com\nextra: 1\n");
  CreateOptions options = Flags();
  options.file_path = file;
  options.sender = "ignored@example.com";
  ASSERT_TRUE(CreateOrUpdateAlertEmails(options, "update", env_));
  EXPECT_EQ(out_.str(), "update alert email by yaml file successfully.\n");
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  // No port, server nor cc: the file gives none and none is filled in.
  EXPECT_EQ(
      sent[0].body,
      R"({"sender":"ops@example.com","token":"mail-secret-42","receviers":["a@example.com"]})");
}

TEST_F(EmailCommands, FileFailures) {
  const std::string dir = (dir_.path() / "mails").string();
  std::filesystem::create_directories(dir);
  WriteFile(dir + "/a.yaml", "sender: x\n");
  struct Case {
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {dir,
       "create alert email by yaml file failed, local data from yaml failed, data type "
       "failed.."},
      {File("mail.txt", "sender: x\n"),
       "create alert email by yaml file failed, File format error, must input .yaml or .yml "
       "file.."},
      {File("bad.yaml", "receviers: {a: b}\n"),
       "create alert email by yaml file failed, parse data from yaml failed, "},
  };
  for (const auto& c : cases) {
    server_.ClearRequests();
    CreateOptions options;
    options.config = config_;
    options.file_path = c.path;
    auto outcome = CreateOrUpdateAlertEmails(options, "create", env_);
    ASSERT_FALSE(outcome) << c.path;
    EXPECT_THAT(outcome.error(), ::testing::StartsWith(c.error));
    EXPECT_TRUE(Sent().empty());  // only the token check: the client set comes first
  }
}

TEST_F(EmailCommands, NoPortSends465AndServerRefusalHidesThePassword) {
  server_.Reply(kCreate, 200, ErrorEnvelope(-1, "cannot log in with mail-secret-42"));
  CreateOptions options = Flags();
  CreateOptions defaults;
  std::vector<Flag> flags = CreateFlags(defaults);  // registers --server's default
  EXPECT_EQ(defaults.port, 465);
  EXPECT_FALSE(defaults.server.empty());
  auto outcome = CreateOrUpdateAlertEmails(options, "create", env_);
  ASSERT_FALSE(outcome);
  EXPECT_THAT(outcome.error(), ::testing::StartsWith("create alert email by command failed, "));
  EXPECT_THAT(outcome.error(), Not(HasSubstr(kMailPassword)));
  EXPECT_THAT(Sent().at(0).body, HasSubstr(R"("port":465)"));
}

std::string TextData(const std::string& json) {
  std::string text;
  v1::json_text::AppendString(text, json);
  return OkEnvelope(text);
}

TEST_F(EmailCommands, ListTable) {
  server_.Reply(kEmails, 200,
                TextData(R"([{"id":1,"server":"smtp.example.com","port":465,)"
                         R"("sender":"ops@example.com","email_token":"mail-secret-42",)"
                         R"("receviers":"[\"a@example.com\",\"b@example.com\"]",)"
                         R"("is_sync":true,"ID":1,"CreatedAt":"2026-12-16T10:30:00Z"},)"
                         R"({"sender":"x@example.com","receviers":"null","cc_receviers":"[]"}])"));
  ASSERT_TRUE(ListAlertEmails({config_}, env_));
  EXPECT_EQ(out_.str(),
            output::AlignTable({"Server\tPort\tSender\tReceviers\tCC\tAge",
                                "smtp.example.com\t465\tops@example.com\t[\"a@example.com\",\"b@"
                                "example.com\"]\t\t1h30m",
                                "\t\tx@example.com\tnull\t[]\t"}));
  EXPECT_THAT(out_.str(), Not(HasSubstr(kMailPassword)));
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].query, "sync=true");
}

TEST_F(EmailCommands, ListEmptyAndMalformed) {
  struct Case {
    std::string reply;
    std::string result;  // printed, or the error's start
  };
  const Case cases[] = {
      {OkEnvelope("null"), "No resources found.\n"},
      {TextData("[]"), "No resources found.\n"},
      {TextData("null"), "No resources found.\n"},
      {OkEnvelope("[1]"), "parse db emails format error, "},
      {TextData("{"), "parse db emails format error, "},
  };
  for (const auto& c : cases) {
    server_.Reply(kEmails, 200, c.reply);
    out_.str("");
    auto listed = ListAlertEmails({config_}, env_);
    EXPECT_THAT(listed ? out_.str() : listed.error().text(), ::testing::StartsWith(c.result)) << c.reply;
  }
}

TEST_F(EmailCommands, Delete) {
  ASSERT_TRUE(DeleteAlertEmails({config_}, env_));
  EXPECT_EQ(out_.str(), "delete alert emails success by cli command.\n");
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].path, kDelete);
  EXPECT_EQ(sent[0].body, "");
  server_.Reply(kDelete, 200, ErrorEnvelope(-1, "no"));
  auto failed = DeleteAlertEmails({config_}, env_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(),
            "delete emails resource by api failed, get data from http failed, parse response "
            "error no.");
}

}  // namespace
}  // namespace quellith::cli::emails
