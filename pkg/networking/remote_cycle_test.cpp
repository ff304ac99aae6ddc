// A server's whole cycle in-process on the fake Remote: which calls the
// daemon makes, at which server and with which token, with no API server or
// heartbeat listening. The wire form of each call is the typed clients'
// (peers_test.cpp; the stub-server tests of this package).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "pkg/api/v1/json.h"
#include "pkg/api/v1/rows.h"
#include "pkg/clientset/peers/testing/fake_remote.h"
#include "pkg/networking/networking_node.h"
#include "util/executor/executor.h"
#include "util/log/log_capture.h"
#include "util/restful/client.h"

namespace quellith::networking {
namespace {

using ::testing::HasSubstr;
using peers::testing::MemberRow;

constexpr const char* kHere = "198.18.0.1";
constexpr const char* kPeer = "198.18.0.2";

// The API calls of the fake's log since the last call, each as
// "<what> <ip> <token>"; the heartbeat probes left out.
std::multiset<std::string> APICalls(peers::testing::FakeRemote& fake) {
  std::multiset<std::string> calls;
  for (const auto& call : fake.Calls()) {
    if (!call.what.starts_with("probe")) calls.insert(call.what + " " + call.ip + " " + call.token);
  }
  fake.ClearCalls();
  return calls;
}

TEST(NetworkingRemoteCycle, ALeaderReadsProbesAndPushesThroughTheRemote) {
  peers::testing::FakeRemote fake;
  fake.SetMembers(kHere, std::vector<v1::RawJson>{MemberRow(kHere, 0), MemberRow(kPeer, 1)});
  fake.SetLeader(kHere, std::string(kHere));
  MachineStandIns machine;
  machine.host_name = [] { return Result<std::string>("host-local"); };
  machine.pause = [](std::chrono::milliseconds) {};
  auto node = NewNetworkingNode(kHere, "server", std::make_shared<executor::Executor>(2, "test"),
                                fake.remote(), {WithMachineStandIns(machine)});

  log::LogCapture logs;
  EXPECT_TRUE(node->Run());
  EXPECT_TRUE(node->IsLeader);
  // The first cycle asks the peer whether it leads before taking the place;
  // action reads and that question carry no token, every push its
  // receiver's own.
  EXPECT_EQ(APICalls(fake),
            (std::multiset<std::string>{"token 198.18.0.1 ",
                                        "GET networking/nodes 198.18.0.1 token-198.18.0.1",
                                        "GET networking/leader 198.18.0.1 token-198.18.0.1",
                                        "GET networking/leader 198.18.0.2 ",
                                        "token 198.18.0.2 ",
                                        "GET networking/actions 198.18.0.1 ",
                                        "GET networking/actions 198.18.0.2 ",
                                        "POST networking/sync 198.18.0.1 token-198.18.0.1",
                                        "POST networking/sync 198.18.0.2 token-198.18.0.2"}));

  // A refused push is logged; the next cycle leads without asking the
  // peer and fetches no token again.
  fake.SetOutcome(kPeer, "POST networking/sync", std::unexpected(std::string("db locked")));
  EXPECT_TRUE(node->Run());
  EXPECT_THAT(logs.Text(), HasSubstr("remote node=198.18.0.2 sync failed, db locked"));
  EXPECT_EQ(APICalls(fake),
            (std::multiset<std::string>{"GET networking/nodes 198.18.0.1 token-198.18.0.1",
                                        "GET networking/leader 198.18.0.1 token-198.18.0.1",
                                        "GET networking/actions 198.18.0.1 ",
                                        "GET networking/actions 198.18.0.2 ",
                                        "POST networking/sync 198.18.0.1 token-198.18.0.1",
                                        "POST networking/sync 198.18.0.2 token-198.18.0.2"}));
  EXPECT_THAT(logs.Text(), ::testing::Not(HasSubstr("token-")));
}

// A kept token that a server refuses (its store is new) is fetched once
// again by the next cycle, whichever call met the refusal: the push to a
// peer, or the own server's answer on the leader.
TEST(NetworkingRemoteCycle, ARefusedTokenIsFetchedAgainByTheNextCycle) {
  peers::testing::FakeRemote fake;
  fake.SetMembers(kHere, std::vector<v1::RawJson>{MemberRow(kHere, 0), MemberRow(kPeer, 1)});
  fake.SetLeader(kHere, std::string(kHere));
  MachineStandIns machine;
  machine.host_name = [] { return Result<std::string>("host-local"); };
  machine.pause = [](std::chrono::milliseconds) {};
  auto node = NewNetworkingNode(kHere, "server", std::make_shared<executor::Executor>(2, "test"),
                                fake.remote(), {WithMachineStandIns(machine)});
  // The token check's refusal, as the client reports it.
  const Error refusal =
      restful::parseResponse(
          R"({"code":-1,"message":"Token interceptor: not found match secret key for this token in database"})")
          .error();
  const auto fetched = [&fake] {
    std::multiset<std::string> ips;
    for (const auto& call : fake.Calls())
      if (call.what == "token") ips.insert(call.ip);
    fake.ClearCalls();
    return ips;
  };
  EXPECT_TRUE(node->Run());
  EXPECT_EQ(fetched(), (std::multiset<std::string>{kHere, kPeer}));

  fake.SetOutcome(kPeer, "POST networking/sync", std::unexpected(refusal));
  EXPECT_TRUE(node->Run());
  EXPECT_EQ(fetched(), std::multiset<std::string>{});
  fake.SetOutcome(kPeer, "POST networking/sync", Outcome{});
  EXPECT_TRUE(node->Run());
  EXPECT_EQ(fetched(), std::multiset<std::string>{kPeer});

  fake.SetLeader(kHere, std::unexpected(refusal));
  (void)node->Run();
  EXPECT_EQ(fetched(), std::multiset<std::string>{});
  fake.SetLeader(kHere, std::string(kHere));
  EXPECT_TRUE(node->Run());
  EXPECT_EQ(fetched(), std::multiset<std::string>{kHere});
  EXPECT_TRUE(node->Run());
  EXPECT_EQ(fetched(), std::multiset<std::string>{});
}

}  // namespace
}  // namespace quellith::networking
