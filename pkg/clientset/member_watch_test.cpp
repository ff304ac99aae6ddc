#include "pkg/clientset/member_watch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "pkg/clientset/clientset.h"
#include "pkg/clientset/testing/recording_server.h"

namespace quellith::clientset {
namespace {

using testing::OkEnvelope;
using testing::RecordingServer;

const std::string kNodesPath = "/duzed-quellith/api/networking/nodes";

// The member listing's data: a JSON text holding {"numbers","list"}.
std::string Listing(const std::vector<std::string>& ips) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& ip : ips) list.push_back({{"ip", ip}, {"node_type", "server"}});
  return OkEnvelope(nlohmann::json(nlohmann::json{{"numbers", ips.size()}, {"list", list}}.dump())
                        .dump());
}

// The addresses follow the member table; loopback and the node's own IP are
// always among them; a failed read keeps what was known.
TEST(MemberWatchTest, FollowsTheMemberTableAndKeepsItWhenTheServerFails) {
  RecordingServer server;
  ASSERT_TRUE(server.ok());
  server.Reply(kNodesPath, 200, Listing({"198.18.0.1", "198.18.0.2"}));
  auto members = std::make_shared<httpserver::MemberAddresses>();
  MemberWatch watch(NewClientset({.Server = "127.0.0.1", .Port = server.port()}).networking,
                    members, OwnAddresses("198.18.0.9"), std::chrono::hours(1));
  ASSERT_TRUE(watch.Refresh().has_value());
  for (const char* ip : {"198.18.0.1", "198.18.0.2", "198.18.0.9", "127.0.0.1", "::1"})
    EXPECT_TRUE(members->Contains(ip)) << ip;
  EXPECT_FALSE(members->Contains("198.18.0.3"));

  server.Reply(kNodesPath, 200, Listing({"198.18.0.3"}));
  ASSERT_TRUE(watch.Refresh().has_value());
  EXPECT_TRUE(members->Contains("198.18.0.3"));
  EXPECT_FALSE(members->Contains("198.18.0.1"));

  server.Reply(kNodesPath, 200, testing::ErrorEnvelope(-1, "database is locked"));
  EXPECT_FALSE(watch.Refresh().has_value());
  EXPECT_TRUE(members->Contains("198.18.0.3"));
  EXPECT_TRUE(members->Contains("198.18.0.9"));
}

}  // namespace
}  // namespace quellith::clientset
