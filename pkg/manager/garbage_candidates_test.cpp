#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/manager/garbage.h"
#include "pkg/manager/garbage_test_bed.h"
#include "util/log/log_capture.h"

namespace quellith::manager {
namespace {

using ::testing::ElementsAre;
using testing::GarbageWorld;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::json;
using ::testing::Not;
using ::testing::UnorderedElementsAreArray;
using Query = std::map<std::string, std::string>;

json TaskRow(const std::string& name, const std::string& host, const std::string& job = "") {
  json row = {{"name", name}, {"hostIp", host}, {"state", "Running"}};
  if (!job.empty()) row["jobName"] = job;
  return row;
}
json SecretRow(int64_t version, int count) {
  return {{"secret", "s" + std::to_string(version)}, {"version", version}, {"count", count}};
}

std::vector<Query> Queries(const testing::FakeApiServer& server, const std::string& type) {
  std::vector<Query> out;
  for (const auto& read : server.Reads(type))
    out.emplace_back(read.params.begin(), read.params.end());
  return out;
}

TEST(GarbageCandidates, TheLeaderReadsEveryCollectionWithItsQueries) {
  GarbageWorld world(150, 2);
  world.SetMembers({1, 2});
  world.RunPass();
  const auto& own = world.Server(1);
  const Query deleted = {{"sync", "true"}, {"deleted_at", ""}, {"user-name", "admin"}};
  const Query orphans = {
      {"sync", "true"}, {"vaild_nodes", world.Ip(1) + "," + world.Ip(2)}, {"user-name", "admin"}};
  Query tokens = deleted;
  tokens["token"] = testing::TokenOf(world.Ip(1));
  const std::map<std::string, std::vector<Query>> expected = {
      {"nodes", {deleted, orphans}},
      {"devices", {deleted, orphans}},
      {"tasks", {deleted, orphans}},
      {"jobs", {deleted}},
      {"secrets", {deleted, {{"not-used-secrets", "true"}, {"sync", "true"}}}},
      {"users", {deleted}},
      {"tokens", {tokens}},
      {"emails", {deleted}},
  };
  for (const auto& [type, queries] : expected)
    EXPECT_THAT(Queries(own, type), UnorderedElementsAreArray(queries)) << type;
  // The raw query holds the key deleted_at with an empty value.
  for (const auto& read : own.Reads("users")) EXPECT_THAT(read.query, HasSubstr("deleted_at="));
  world.ExpectOwnTokens();
}

// The leader names a soft-deleted task of a vanished node twice, names the
// job of two orphaned tasks twice in its soft delete, and keeps the only
// secret.
TEST(GarbageCandidates, TheMergeKeepsDuplicates) {
  GarbageWorld world(151, 2);
  world.SetMembers({1, 2});
  const std::string gone = "127.0.151.9";
  auto& own = world.Server(1);
  own.Put("tasks", TaskRow("a-0", gone, "a"));
  own.Put("tasks", TaskRow("a-1", gone, "a"));
  own.Put("tasks", TaskRow("t-gone", gone), /*deleted=*/true);
  own.Put("tasks", TaskRow("kept", world.Ip(2), "b"));
  own.Put("secrets", SecretRow(5, 0));
  log::LogCapture logs;
  world.RunPass();
  EXPECT_THAT(own.Bodies("tasks", "delete"),
              ElementsAre(R"({"force-delete":"true","name":["a-0","a-1","t-gone","t-gone"]})"));
  EXPECT_THAT(own.Bodies("jobs", "delete"), ElementsAre(R"({"name":["a","a"]})"));
  EXPECT_THAT(own.Bodies("secrets", "delete"), IsEmpty());
  EXPECT_THAT(world.Server(2).Requests(), IsEmpty());
  EXPECT_THAT(logs.Text(), HasSubstr("garbage-manager run success."));
}

TEST(GarbageCandidates, PassesThatReadLittleOrNothing) {
  struct Case {
    const char* name;
    std::vector<int> members;  // hosts, the first with order 0
    bool members_fail;
    std::vector<std::string> logged;
    bool reads;  // whether this node's server is read at all
  };
  const Case cases[] = {
      {"no member list",
       {},
       true,
       {"garbage-manager run failed, get nodes from networking failed, apiserver down"},
       false},
      {"outside any networking", {}, false, {"garbage-manager run success."}, false},
  };
  int block = 152;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GarbageWorld world(block++, 1);
    world.SetMembers(c.members);
    world.members_fail = c.members_fail;
    log::LogCapture logs;
    world.RunPass(std::chrono::hours(1));
    EXPECT_EQ(!world.Server(1).Requests().empty(), c.reads);
    for (const auto& line : c.logged) EXPECT_THAT(logs.Text(), HasSubstr(line));
  }
}

// A member removes every node, device and task row of other nodes, and
// the soft-deleted rows; it reads no unused secrets, soft-deletes no job
// and starts no clean-up. So does a leader whose own health is not
// "Ready".
TEST(GarbageCandidates, AMemberKeepsOnlyItsOwnRows) {
  for (bool unhealthy_leader : {false, true}) {
    SCOPED_TRACE(unhealthy_leader ? "unhealthy leader" : "member");
    GarbageWorld world(unhealthy_leader ? 154 : 155, 2);
    if (unhealthy_leader) {
      world.SetMembers({1, 2});
      world.unhealthy.insert(world.Ip(1));
    } else {
      world.SetMembers({2, 1});
    }
    auto& own = world.Server(1);
    own.Put("nodes", {{"ip", world.Ip(2)}});
    own.Put("nodes", {{"ip", world.Ip(1)}});
    own.Put("tasks", TaskRow("x-0", world.Ip(2), "x"));
    own.Put("devices", {{"uuid", "d-old"}, {"ip", world.Ip(1)}}, /*deleted=*/true);
    world.RunPass(std::chrono::hours(1));
    for (const auto& read : own.Reads("nodes")) {
      if (read.params.count("vaild_nodes")) {
        EXPECT_EQ(read.params.find("vaild_nodes")->second, world.Ip(1));
      }
    }
    EXPECT_THAT(own.Bodies("nodes", "delete"),
                ElementsAre(R"({"force-delete":"true","ip":[")" + world.Ip(2) + R"("]})"));
    EXPECT_THAT(own.Bodies("tasks", "delete"),
                ElementsAre(R"({"force-delete":"true","name":["x-0"]})"));
    EXPECT_THAT(
        own.Bodies("devices", "delete"),
        ElementsAre(R"({"force-delete":"true","ip":[")" + world.Ip(1) + R"("],"uuid":["d-old"]})"));
    EXPECT_THAT(own.Bodies("jobs", "delete"), IsEmpty());
    for (const auto& read : own.Reads("secrets"))
      EXPECT_EQ(read.params.count("not-used-secrets"), 0u);
  }
}

// About 100 members: the valid-IP text is too long for a query value, the
// orphan reads fail and are logged, and no row counts as orphaned.
TEST(GarbageCandidates, AValidIpTextBeyondTheLimitSwitchesOrphansOff) {
  GarbageWorld world(156, 1);
  world.SetMembers({1});
  for (int host = 10; host < 110; ++host) {
    v1::DBNetworkingNode member;
    member.IP = "127.0.156." + std::to_string(host);
    member.NodeType = "server";
    member.RelativeOrder = host;
    world.members.push_back(member);
  }
  auto& own = world.Server(1);
  own.Put("nodes", {{"ip", "127.0.157.1"}});
  own.Put("tasks", TaskRow("t-deleted", world.Ip(1)), /*deleted=*/true);
  log::LogCapture logs;
  world.RunPass();
  for (const char* type : {"nodes", "devices", "tasks"})
    EXPECT_THAT(logs.Text(),
                HasSubstr(fmt::format("get remote node={} {} resources failed, get {} resource by "
                                      "api failed, parameter too long, key=vaild_nodes",
                                      world.Ip(1), type, type)));
  EXPECT_THAT(own.Bodies("nodes", "delete"), IsEmpty());
  // The soft-deleted rows still go.
  EXPECT_THAT(own.Bodies("tasks", "delete"),
              ElementsAre(R"({"force-delete":"true","name":["t-deleted"]})"));
}

TEST(GarbageCandidates, TheMergeUnitPutsOrphansFirst) {
  Candidates deleted;
  deleted["tasks"] = std::vector<sync::DBTask>{{.Name = "d"}};
  deleted["users"] = std::vector<sync::DBUser>{{.UserName = "u"}};
  Candidates orphans;
  orphans["tasks"] = std::vector<sync::DBTask>{{.Name = "o"}, {.Name = "d"}};
  orphans["secrets"] = std::vector<sync::DBSecret>{};
  Candidates merged = megreDeleteResources(std::move(deleted), std::move(orphans));
  std::vector<std::string> names;
  for (const auto& task : std::get<std::vector<sync::DBTask>>(merged.at("tasks")))
    names.push_back(task.Name);
  EXPECT_THAT(names, ElementsAre("o", "d", "d"));
  EXPECT_EQ(sync::RowCount(merged.at("users")), 1u);
  // An empty list of secrets stays present.
  ASSERT_TRUE(merged.contains("secrets"));
  EXPECT_EQ(sync::RowCount(merged.at("secrets")), 0u);
}

}  // namespace
}  // namespace quellith::manager
