#include <fmt/format.h>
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

// A soft-deleted job row whose tasks lie on the given hosts (task names
// "<job>-<i>").
json JobRow(const std::string& name, const std::vector<std::string>& hosts) {
  json row = {{"name", name}, {"status", "Deleting"}};
  if (!hosts.empty()) {
    json schedule = json::array();
    for (size_t i = 0; i < hosts.size(); ++i)
      schedule.push_back({{"taskName", fmt::format("{}-{}", name, i)}, {"ip", hosts[i]}});
    row["scheduleResult"] = schedule.dump();
  }
  return row;
}

std::string JobsBody(const std::string& names) {
  return R"({"force-delete":"true","name":[)" + names + R"(],"sync":"true"})";
}

bool HasJob(const testing::FakeApiServer& server, const std::string& name) {
  for (const auto& row : server.Rows("jobs"))
    if (row["name"] == name) return true;
  return false;
}

TEST(GarbageJobs, AJobWithoutScheduleResultGoesOnEveryNode) {
  GarbageWorld world(180, 3);
  world.SetMembers({1, 2, 3});
  world.Server(1).Put("jobs", JobRow("j", {}), /*deleted=*/true);
  for (int host : {2, 3}) world.Server(host).Put("jobs", JobRow("j", {}));
  log::LogCapture logs;
  world.RunPass();
  // This node twice (its own request, then as a member): the second one
  // finds nothing and succeeds.
  EXPECT_THAT(world.Server(1).Bodies("jobs", "delete"),
              ElementsAre(JobsBody(R"("j")"), JobsBody(R"("j")")));
  for (int host : {1, 2, 3}) {
    EXPECT_THAT(world.Server(host).Bodies("tasks", "delete"), IsEmpty()) << host;
    EXPECT_FALSE(HasJob(world.Server(host), "j")) << host;
  }
  EXPECT_THAT(world.Server(2).Bodies("jobs", "delete"), ElementsAre(JobsBody(R"("j")")));
  EXPECT_THAT(logs.Text(), ::testing::Not(HasSubstr("delete jobs resources failed")));
  world.ExpectOwnTokens();
}

TEST(GarbageJobs, ASecondHostThatDoesNotAnswerKeepsTheJob) {
  GarbageWorld world(181, 3);
  world.SetMembers({1, 2, 3});
  auto& own = world.Server(1);
  own.Put("jobs", JobRow("j", {world.Ip(2), world.Ip(3)}), /*deleted=*/true);
  own.Put("tasks", {{"name", "j-0"}, {"hostIp", world.Ip(2)}, {"jobName", "j"}});
  own.Put("tasks", {{"name", "j-1"}, {"hostIp", world.Ip(3)}, {"jobName", "j"}});
  world.Server(2).Put("tasks", {{"name", "j-0"}, {"hostIp", world.Ip(2)}});
  world.Silence(3);  // its token still comes, its API server answers nothing
  log::LogCapture logs;
  world.RunPass();
  EXPECT_THAT(world.Server(2).Bodies("tasks", "delete"),
              ElementsAre(R"({"force-delete":"true","name":"j-0"})"));
  EXPECT_THAT(world.Server(2).Rows("tasks"), IsEmpty());
  EXPECT_THAT(own.Bodies("tasks", "delete"), IsEmpty());
  EXPECT_THAT(own.Bodies("jobs", "delete"), IsEmpty());
  EXPECT_TRUE(HasJob(own, "j"));
  EXPECT_EQ(own.Rows("tasks").size(), 2u);
  EXPECT_THAT(logs.Text(),
              HasSubstr(fmt::format("garbage-manager delete jobs resources failed, delete job=j "
                                    "failed, delete scheInfo's tasks=j-1 from remote node={} "
                                    "failed, err=delete tasks resource by api failed, ",
                                    world.Ip(3))));
}

// A task host that left the networking is asked nothing: the job goes on
// every member all the same, and the host is named in an info line.
TEST(GarbageJobs, AHostThatLeftIsPassedOver) {
  GarbageWorld world(182, 3);
  world.SetMembers({1, 2});
  auto& own = world.Server(1);
  own.Put("jobs", JobRow("j", {world.Ip(3), world.Ip(2)}), /*deleted=*/true);
  world.Server(2).Put("jobs", JobRow("j", {}));
  log::LogCapture logs;
  world.RunPass();
  EXPECT_THAT(world.Server(3).Requests(), IsEmpty());
  EXPECT_THAT(world.Fetches().count(world.Ip(3)), 0u);
  EXPECT_THAT(world.Server(2).Bodies("tasks", "delete"),
              ElementsAre(R"({"force-delete":"true","name":"j-1"})"));
  EXPECT_THAT(own.Bodies("tasks", "delete"),
              ElementsAre(R"({"force-delete":"true","name":["j-0","j-1"]})"));
  EXPECT_FALSE(HasJob(own, "j"));
  EXPECT_FALSE(HasJob(world.Server(2), "j"));
  EXPECT_THAT(logs.Text(), HasSubstr(fmt::format("task=j-0 of job=j is on node={} which is not "
                                                 "in networking",
                                                 world.Ip(3))));
}

// Ten jobs with tasks on one member that does not answer: they stay
// soft-deleted, and each cycle asks that member for its token once.
TEST(GarbageJobs, ASilentMemberCostsOneTokenRequestPerCycle) {
  GarbageWorld world(183, 2);
  world.SetMembers({1, 2});
  world.silent.insert(world.Ip(2));
  auto& own = world.Server(1);
  for (int i = 0; i < 10; ++i)
    own.Put("jobs", JobRow(fmt::format("job{}", i), {world.Ip(2)}), /*deleted=*/true);
  for (int cycle = 1; cycle <= 2; ++cycle) {
    world.RunPass();
    EXPECT_EQ(world.Fetches()[world.Ip(2)], cycle);
  }
  EXPECT_THAT(own.Bodies("jobs", "delete"), IsEmpty());
  EXPECT_THAT(own.Bodies("tasks", "delete"), IsEmpty());
  EXPECT_EQ(own.Rows("jobs").size(), 10u);
  EXPECT_THAT(world.Server(2).Requests(), IsEmpty());
}

TEST(GarbageJobs, AScheduleResultThatDoesNotParseKeepsTheJob) {
  GarbageWorld world(184, 1);
  world.SetMembers({1});
  world.Server(1).Put("jobs", {{"name", "bad"}, {"scheduleResult", "{not json"}}, true);
  log::LogCapture logs;
  world.RunPass();
  EXPECT_THAT(logs.Text(), HasSubstr("delete job=bad failed, convert string to scheduleResult "
                                     "info failed, "));
  EXPECT_TRUE(HasJob(world.Server(1), "bad"));
}

}  // namespace
}  // namespace quellith::manager
