// The verification code through the real engine: who is answered, the
// wrong-code limit per caller address, and setting a code.
#include "cmd/apiserver/app/router/roles/roles_fixture.h"
#include "util/log/log_capture.h"

namespace quellith::serverendsideapi::testing {
namespace {

using networkingapi::testing::Member;

const std::string kGet = "/server/get-verification-code";
const std::string kSet = "/server/set-verification-code";
const std::string kWrong = "Get verification code failed, the input verificationCode is error.";
const std::string kUnstorable =
    "Set verification code failed, your input params verification-code cannot hold a line break, "
    "tab, NUL, double quote, \"\\\" or \"#\", and must fit one line of the env file.";

class VerificationCodeTest : public RolesTest {};

TEST_P(VerificationCodeTest, WhoIsAnswered) {
  struct Case {
    std::string name, stored, query, source;
    int code = 0;
    std::string answer;  // the data, or the message on failure
  };
  const std::vector<Case> cases = {
      {"this node without a code", kCode, "", "127.0.0.1", 0, kCode},
      {"this node by its own address", kCode, "verification-code=0000", kSelf, 0, kCode},
      {"another node with the right code", kCode, "verification-code=" + kCode, kOther, 0, kCode},
      {"another node with a wrong code", kCode, "verification-code=4822", kOther, -5, kWrong},
      {"another node with a longer code", kCode, "verification-code=48210", kOther, -5, kWrong},
      {"another node without a code", kCode, "", kOther, -5,
       "Get verification code failed, please input params verification-code."},
      {"a stored empty code", "", "verification-code=1234", kOther, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteEnvCode(kSelf, "server", c.stored);
    limit_->Right(kOther);
    const Reply reply = Get(kGet, c.query, c.source);
    EXPECT_EQ(reply.code, c.code);
    EXPECT_EQ(c.code == 0 ? reply.data : reply.message, c.answer);
  }
}

TEST_P(VerificationCodeTest, WrongCodesFromOneAddressAreLimited) {
  WriteEnvCode(kSelf, "server", kCode);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(Get(kGet, "verification-code=000" + std::to_string(i), kOther).message, kWrong);
  }
  const Reply refused = Get(kGet, "verification-code=" + kCode, kOther);
  EXPECT_EQ(refused.code, -5);
  EXPECT_EQ(refused.message,
            "Get verification code failed, too many wrong verification codes from " + kOther +
                ", please try again in 30s.");
  EXPECT_EQ(refused.message.find(kCode), std::string::npos);
  // Another address of the other node is answered.
  EXPECT_EQ(Get(kGet, "verification-code=" + kCode, kOther2).data, kCode);
  // This node itself is never limited.
  EXPECT_EQ(Get(kGet, "", "127.0.0.1").data, kCode);

  skew_ = std::chrono::seconds(31);
  EXPECT_EQ(Get(kGet, "verification-code=" + kCode, kOther).data, kCode);
  // The right code cleared the count: one wrong code is not refused.
  EXPECT_EQ(Get(kGet, "verification-code=1", kOther).message, kWrong);
  EXPECT_EQ(Get(kGet, "verification-code=" + kCode, kOther).data, kCode);
}

// A guesser that rotates its source addresses: each address stays below
// its own limit, but all of them together reach the server's, after which
// every other node is refused, the right code included, and the log says so
// once. This node itself is still answered.
TEST_P(VerificationCodeTest, WrongCodesFromManyAddressesReachTheServerLimit) {
  WriteEnvCode(kSelf, "server", kCode);
  log::LogCapture logs;
  int wrong = 0;
  for (int host = 100; wrong < 100; ++host) {
    const std::string source = "127.0.0." + std::to_string(host);
    for (int i = 0; i < 4 && wrong < 100; ++i, ++wrong) {
      ASSERT_EQ(Get(kGet, "verification-code=999" + std::to_string(i), source).message, kWrong)
          << source;
    }
  }
  const std::string refused =
      "Get verification code failed, too many wrong verification codes on this server, please "
      "try again in ";
  for (const std::string& source : {kOther, kOther2, std::string("127.0.0.200")}) {
    const Reply reply = Get(kGet, "verification-code=" + kCode, source);
    EXPECT_EQ(reply.code, -5);
    EXPECT_EQ(reply.message.rfind(refused, 0), 0u) << reply.message;
    EXPECT_EQ(reply.message.find(kCode), std::string::npos);
  }
  EXPECT_EQ(Get(kGet, "", "127.0.0.1").data, kCode);
  const std::string text = logs.Text();
  const std::string line = "too many wrong verification codes: 100 within 3600s";
  ASSERT_NE(text.find(line), std::string::npos) << text;
  EXPECT_EQ(text.find(line, text.find(line) + 1), std::string::npos) << "logged more than once";

  // Once the window has moved on, the right code is answered again.
  skew_ = std::chrono::hours(1) + std::chrono::seconds(1);
  EXPECT_EQ(Get(kGet, "verification-code=" + kCode, kOther).data, kCode);
}

TEST_P(VerificationCodeTest, SettingTheCode) {
  struct Case {
    std::string name, query;
    int code = 0;
    std::string message;
  };
  const std::string nil =
      "Set verification code failed, your input params verification-code is nil.";
  const std::vector<Case> cases = {
      {"no key", "", -2, "Set verification code failed, please input params verification-code."},
      {"an empty value", "verification-code=", -2, nil},
      {"a comment sign", "verification-code=12%2334", -2, kUnstorable},
      {"a line feed", "verification-code=12%0AX=1", -2, kUnstorable},
      // The env file cannot keep these exactly either: a NUL byte, and
      // quotes, which a reader drops around a value.
      {"a NUL byte", "verification-code=12%0034", -2, kUnstorable},
      {"quotes around it", "verification-code=%221234%22", -2, kUnstorable},
      {"a quote inside", "verification-code=12%2234", -2, kUnstorable},
  };
  const std::string before =
      "NODE_IP=" + kSelf + "\nNODE_TYPE=server\nVerification_Code=" + kCode + "\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteEnvCode(kSelf, "server", kCode);
    Store({Member(kSelf, "server", 0), Member(kServer, "server", 1)});
    peers_->all().at(kServer)->ClearRequests();
    const Reply reply = Get(kSet, c.query);
    EXPECT_EQ(reply.code, c.code);
    EXPECT_EQ(reply.message, c.message);
    EXPECT_EQ(Env(), before);
    // The networking was not left.
    EXPECT_EQ(networkingapi::testing::All<database::DBNetworkingAction>().size(), 0u);
    EXPECT_EQ(networkingapi::testing::All<database::DBNetworkingNode>().size(), 2u);
  }

  // A code is stored after this node left its networking: another server
  // remains, so the leave is recorded.
  (*peers_)[kSelf].Set({.members = {Member(kSelf, "server", 0), Member(kServer, "server", 1)}});
  const Reply set = Get(kSet, "verification-code=7730");
  ASSERT_EQ(set.code, 0) << set.message;
  EXPECT_EQ(set.data, "set verification code success.");
  EXPECT_EQ(Env(), "NODE_IP=" + kSelf + "\nNODE_TYPE=server\nVerification_Code=7730\n");
  EXPECT_EQ(networkingapi::testing::All<database::DBNetworkingAction>().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Stores, VerificationCodeTest, dbtest::AllStores(), dbtest::StoreName);

}  // namespace
}  // namespace quellith::serverendsideapi::testing
