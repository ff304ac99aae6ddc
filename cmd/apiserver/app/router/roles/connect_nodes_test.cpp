// connect-nodes through the real engine: the code check against a stub
// server, the join forwarded to the server's networking, the tokenless leave
// sent from NODE_IP, and what is refused before anything is done.
#include "cmd/apiserver/app/router/roles/roles_fixture.h"
#include "util/log/log_capture.h"

namespace quellith::serverendsideapi::testing {
namespace {

using networkingapi::testing::AdminTokenOf;
using networkingapi::testing::Member;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::string kRoute = "/end-side/connect-nodes";
const char* kAddRoute = "/duzed-quellith/api/networking/nodes/add";
const char* kDeleteRoute = "/duzed-quellith/api/networking/nodes/delete";

class ConnectNodesTest : public RolesTest {
 protected:
  void SetUp() override {
    RolesTest::SetUp();
    if (HasFatalFailure()) return;
    WriteEnv(kSelf, "end-side");
    (*peers_)[kServer].Set({.members = {Member(kServer, "server", 0)}, .verification_code = kCode});
    (*peers_)[kSelf].Set({.members = {Member(kSelf, "end-side", 0)}});
  }
  void Alone() {
    ASSERT_TRUE(database::NetworkingNodes().ClearTable().has_value());
    Store({Member(kSelf, "end-side", 0)});
  }
};

TEST_P(ConnectNodesTest, RefusedOrFailedBeforeAnyJoin) {
  struct Case {
    std::string name, query;
    int code = 0;
    std::string message;  // the start of the message
  };
  const std::string failed = "Connect networking node failed, ";
  const std::string invalid = failed + "validate VerificationCode error, ";
  const std::vector<Case> cases = {
      {"only the code", "verification-code=" + kCode, -2,
       failed + "please input params connect-ip or disconnect-ip, which node ip will been "
                "connected or disconnected."},
      {"no code", "connect-ip=" + kServer, -2, failed + "please input params verification-code."},
      {"a wrong code", "verification-code=1111&connect-ip=" + kServer, -6, invalid},
      {"a server that does not answer", "verification-code=" + kCode + "&connect-ip=" + kSilent, -6,
       invalid},
      {"not an address", "verification-code=" + kCode + "&connect-ip=not-an-ip", -5,
       failed + "not-an-ip is invalid ip address."},
      {"a connect to this node", "verification-code=" + kCode + "&connect-ip=" + kSelf, -2,
       failed + "node ip=" + kSelf + " is an address of this node"},
      {"a disconnect from this node", "verification-code=" + kCode + "&disconnect-ip=127.0.0.1", -2,
       failed + "node ip=127.0.0.1 is an address of this node"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Alone();
    const Reply reply = Get(kRoute, c.query);
    EXPECT_EQ(reply.code, c.code);
    EXPECT_THAT(reply.message, StartsWith(c.message));
    // The verification code is never part of an error text.
    EXPECT_FALSE(log::MentionsNumber(reply.message, kCode)) << reply.message;
    EXPECT_TRUE(RequestsTo(kServer, kAddRoute).empty());
    EXPECT_TRUE(RequestsTo(kServer, kDeleteRoute).empty());
    EXPECT_EQ(networkingapi::testing::All<database::DBNetworkingAction>().size(), 0u);
    EXPECT_EQ(networkingapi::testing::All<database::DBNetworkingNode>().size(), 1u);
  }
  EXPECT_THAT(Get(kRoute, "verification-code=1111&connect-ip=" + kServer).message,
              HasSubstr("the input verificationCode is error."));
}

TEST_P(ConnectNodesTest, ConnectAndDisconnect) {
  // A connect: the join goes to the server's networking with that server's
  // administrator token.
  Alone();
  Reply reply = Get(kRoute, "verification-code=" + kCode + "&connect-ip=" + kServer);
  ASSERT_EQ(reply.code, 0) << reply.message;
  EXPECT_EQ(reply.data, "Connect node=" + kServer + " success.");
  auto adds = RequestsTo(kServer, kAddRoute);
  ASSERT_EQ(adds.size(), 1u);
  EXPECT_EQ(adds[0].authorization, "Bearer " + AdminTokenOf(kServer));
  EXPECT_THAT(adds[0].body, HasSubstr(kServer));
  EXPECT_THAT(adds[0].body, HasSubstr(kSelf));

  // A disconnect: the leave carries the server's administrator token, as
  // any membership change does; the member table does not shrink here (no
  // sync), so the node resets itself alone after the wait.
  Store({Member(kServer, "server", 0), Member(kSelf, "end-side", 1)});
  reply = Get(kRoute, "verification-code=" + kCode + "&disconnect-ip=" + kServer);
  ASSERT_EQ(reply.code, 0) << reply.message;
  EXPECT_EQ(reply.data, "Disconnect node=" + kServer + " success.");
  auto deletes = RequestsTo(kServer, kDeleteRoute);
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_EQ(deletes[0].authorization, "Bearer " + AdminTokenOf(kServer));
  EXPECT_THAT(deletes[0].query, HasSubstr("user=ui-endsider-api"));
  EXPECT_THAT(deletes[0].body, HasSubstr(kSelf));
  auto rows = networkingapi::testing::All<database::DBNetworkingNode>();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].IP, kSelf);

  // Both: the disconnect first, then the connect.
  peers_->all().at(kServer)->ClearRequests();
  Store({Member(kServer, "server", 0), Member(kSelf, "end-side", 1)});
  reply = Get(kRoute, "verification-code=" + kCode + "&connect-ip=" + kServer +
                          "&disconnect-ip=" + kServer);
  ASSERT_EQ(reply.code, 0) << reply.message;
  EXPECT_EQ(reply.data,
            "Connect node=" + kServer + " and disconnect node=" + kServer + " success.");
  std::vector<std::string> order;
  for (const auto& request : (*peers_)[kServer].Requests()) {
    if (request.path == kAddRoute || request.path == kDeleteRoute) order.push_back(request.path);
  }
  EXPECT_EQ(order, (std::vector<std::string>{kDeleteRoute, kAddRoute}));
}

INSTANTIATE_TEST_SUITE_P(Stores, ConnectNodesTest, dbtest::AllStores(), dbtest::StoreName);

}  // namespace
}  // namespace quellith::serverendsideapi::testing
