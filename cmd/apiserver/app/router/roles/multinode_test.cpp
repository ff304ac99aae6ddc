// The roles between real API servers on the multi-node test bed: an
// end-side node E and the servers S1 and S2, each with its own recording
// systemctl; S1 and S2 load the stand-in device library, S1 reporting one
// device that may be shared, S2 none. E checks codes against S1, joins S1's
// networking and leaves it again; S1 limits E's wrong codes and answers E's
// calls to its own routes with a refusal; no log holds the code.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>

#include "pkg/manager/collection/draxa/testing/standin.h"
#include "test/multinode/calls/bed_calls.h"
#include "test/multinode/testbed.h"
#include "util/log/log_capture.h"

namespace quellith::serverendsideapi {
namespace {

using testbed::Reply;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr const char* kMultinodeCode = "6617";
const std::string kUi = "/external/ui";

class RolesOnTheTestBed : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    draxa_.Configure("count 1\ndevice 0 vendor Example Devices\ndevice 0 sharing 1\n");
    const std::string library = std::string("LD_LIBRARY_PATH=") + DRAXA_LIBRARY_DIR;
    auto bed = testbed::TestBed::Create(
        {{"e", "198.18.0.21", "end-side", ""},
         {"s1",
          "198.18.0.22",
          "server",
          kMultinodeCode,
          {library, std::string(draxa::testing::kStandInFileVariable) + "=" + draxa_.ConfigPath()}},
         {"s2", "198.18.0.23", "server", "", {library}}});
    ASSERT_TRUE(bed.has_value()) << bed.error();
    bed_ = std::move(*bed);
    for (const char* node : {"e", "s1", "s2"}) {
      auto desktop = testbed::Desktop::Attach(*bed_, node);
      ASSERT_TRUE(desktop.has_value()) << desktop.error();
      desktops_[node] = std::move(*desktop);
      auto started = bed_->StartApiServer(node, {"--v", "10"});
      ASSERT_TRUE(started.has_value()) << started.error();
      servers_[node] = *started;
    }
  }

  // A role route of `to` (its own loopback when "") asked from inside `from`.
  Reply Ask(const std::string& from, const std::string& to, const std::string& route,
            const std::string& query = "") {
    return testbed::Call(*bed_, from, to,
                         {.path = kUi + route, .query = query, .read_timeout_s = 70});
  }
  Reply Connect(const std::string& query) {
    return Ask("e", "", "/end-side/connect-nodes", query + "&timeout=60");
  }

  // Stops every API server and checks that no log line held the code.
  void ExpectNoLogHoldsTheCode() {
    for (const auto& [node, handle] : servers_) {
      EXPECT_EQ(bed_->Stop(handle), 0) << node;
      EXPECT_FALSE(log::MentionsNumber(bed_->Log(handle), kMultinodeCode)) << node;
    }
  }

  draxa::testing::StandIn draxa_;
  std::unique_ptr<testbed::TestBed> bed_;
  std::map<std::string, testbed::Desktop> desktops_;
  std::map<std::string, int> servers_;
};

TEST_F(RolesOnTheTestBed, CodesAreCheckedAndLimitedBetweenNodes) {
  const std::string s1_ip = bed_->Ip("s1");

  // S1's own user interface reads the code; E asking S1 directly must give it.
  EXPECT_EQ(Ask("s1", "", "/server/get-verification-code").Text(), kMultinodeCode);

  // E's user interface connects with wrong codes: S1 counts them against
  // E's address, and then refuses E even with the right code.
  for (int i = 0; i < 5; ++i) {
    const Reply wrong =
        Connect("verification-code=000" + std::to_string(i) + "&connect-ip=" + s1_ip);
    EXPECT_EQ(wrong.code, -6) << wrong.message;
    EXPECT_THAT(wrong.message, HasSubstr("the input verificationCode is error."));
  }
  const Reply limited =
      Connect(std::string("verification-code=") + kMultinodeCode + "&connect-ip=" + s1_ip);
  EXPECT_EQ(limited.code, -6) << limited.message;
  EXPECT_THAT(limited.message, HasSubstr("too many wrong verification codes from 198.18.0.21"));
  EXPECT_TRUE(testbed::Actions(*bed_, "s1").empty());

  // E may not use S1's own routes.
  for (const std::string route : {"/server/set-verification-code?verification-code=1",
                                  "/server/manager-services?action=close"}) {
    const Reply refused = Ask("e", "s1", route);
    EXPECT_THAT(refused.message,
                StartsWith("Local interceptor: 198.18.0.21 is not an address of this node"))
        << route;
  }
  EXPECT_EQ(Ask("s1", "", "/server/get-verification-code").Text(), kMultinodeCode);
  ExpectNoLogHoldsTheCode();
}

TEST_F(RolesOnTheTestBed, AnEndSideJoinsAServersNetworkingAndLeavesIt) {
  const std::string e_ip = bed_->Ip("e"), s1_ip = bed_->Ip("s1");

  // The server role checks the node's devices: S1's may be shared, S2 has none.
  Reply opened = Ask("s1", "", "/server/manager-services", "action=open&timeout=60");
  EXPECT_EQ(opened.code, 0) << opened.message;
  EXPECT_EQ(opened.Text(), s1_ip);
  opened = Ask("s2", "", "/server/manager-services", "action=open&timeout=60");
  EXPECT_EQ(opened.code, -4);
  EXPECT_EQ(opened.message, "open server node's service failed, No found draxa devices.");

  // S1 leads a networking of S1 and S2; E is alone, as the networking
  // daemons report them.
  for (const char* server : {"s1", "s2"}) {
    ASSERT_EQ(testbed::Sync(*bed_, server, {{"s1", "Ready"}, {"s2", "Ready"}}), "") << server;
  }
  ASSERT_EQ(testbed::Sync(*bed_, "e", {{"e", "Ready"}}), "");

  // E connects with S1's code: E leads nothing, so its join goes to S1's
  // networking, made with S1's administrator token (S1's nodes/add takes
  // only a token S1 signed), and S1 records it without a user.
  const Reply connected =
      Connect(std::string("verification-code=") + kMultinodeCode + "&connect-ip=" + s1_ip);
  ASSERT_EQ(connected.code, 0) << connected.message;
  EXPECT_EQ(connected.Text(), "Connect node=" + s1_ip + " success.");
  const std::vector<std::string> joined = {"0 " + e_ip + " -"};
  EXPECT_EQ(testbed::Actions(*bed_, "s1"), joined);
  EXPECT_TRUE(testbed::Actions(*bed_, "s2").empty());
  EXPECT_TRUE(testbed::Actions(*bed_, "e").empty());

  // The leader's merge, pushed to every member.
  for (const char* node : {"s1", "s2", "e"}) {
    ASSERT_EQ(testbed::Sync(*bed_, node, {{"s1", "Ready"}, {"s2", "Ready"}, {"e", "Ready"}}), "")
        << node;
  }

  // E leaves with S1's administrator token (E's user named S1, and the
  // nodes share the administrator password): S1 records the leave; E's
  // table does not shrink by itself (no daemon), so E starts afresh alone.
  const Reply left =
      Connect(std::string("verification-code=") + kMultinodeCode + "&disconnect-ip=" + s1_ip);
  ASSERT_EQ(left.code, 0) << left.message;
  EXPECT_EQ(left.Text(), "Disconnect node=" + s1_ip + " success.");
  const auto actions = testbed::Actions(*bed_, "s1");
  ASSERT_EQ(actions.size(), 2u);
  EXPECT_EQ(actions[0], "1 " + e_ip + " ui-endsider-api");
  const auto members = testbed::Members(*bed_, "e");
  ASSERT_EQ(members.size(), 1u);
  EXPECT_THAT(members[0], StartsWith(e_ip + " 0 "));
  ExpectNoLogHoldsTheCode();
}

}  // namespace
}  // namespace quellith::serverendsideapi
