// The rows a placement writes: the task record and the job written back.
#include "pkg/scheduler/binding.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/api/v1/json.h"
#include "pkg/api/v1/settings.h"
#include "pkg/scheduler/framework/helper/testing/builders.h"

namespace quellith::scheduler {
namespace {

using ::testing::ElementsAre;

constexpr int64_t kVersion = 1700000000123;

// `text` with every "@" standing for the label domain.
std::string WithDomain(std::string text) {
  std::string out;
  for (char c : text) out += c == '@' ? v1::LabelDomain() : std::string(1, c);
  return out;
}

std::vector<v1::ScheduleInfo> On(const std::string& ip, const std::string& task = "j-0") {
  return {v1::ScheduleInfo{.TaskName = task, .IP = ip, .Resources = std::nullopt}};
}

TEST(Binding, TaskRecordOfAPlacement) {
  v1::Job job;
  job.ObjectMeta.Name = "j";
  auto tasks = BuildTasks(job, On("10.0.0.2"), kVersion);
  ASSERT_EQ(tasks.size(), 1u);
  // No row id, tolerations, restriction or requests for a job without them;
  // the reason is present and empty.
  // The sync body is a list of rows.
  EXPECT_EQ(v1::ToJson(tasks),
            WithDomain(R"([{"name":"j-0","resourceVersion":1700000000123,"state":"Running",)"
                       R"("reason":"","hostIp":"10.0.0.2","jobName":"j",)"
                       R"("owner":"{\"jobName\":\"j\",\"taskNums\":1,\"hostIps\":[\"10.0.0.2\"]}",)"
                       R"("labels":"{\"@/job-name\":\"j\",\"@/node-ip\":\"10.0.0.2\"}"}])"));

  // With restrictions and the entry's resources, both travel as JSON texts;
  // every task of a job carries the one owner text.
  job.Spec.Restrictions = {v1::Restriction{.Conditions = {{"zone", "a"}}}};
  auto entries = On("10.0.0.2");
  entries[0].Resources = testing::Sets("1", "1Gi");
  entries.push_back({.TaskName = "j-1", .IP = "10.0.0.3", .Resources = std::nullopt});
  tasks = BuildTasks(job, entries, kVersion);
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_EQ(tasks[0].Requests, R"({"cpu":"1","memory":"1Gi"})");
  EXPECT_FALSE(tasks[1].Requests);
  EXPECT_EQ(tasks[0].Restriction, R"([{"conditions":{"zone":"a"}}])");
  EXPECT_EQ(tasks[1].Owner, R"({"jobName":"j","taskNums":2,"hostIps":["10.0.0.2","10.0.0.3"]})");
  EXPECT_EQ(tasks[0].Owner, tasks[1].Owner);
  EXPECT_EQ(tasks[1].HostIp, "10.0.0.3");
}

TEST(Binding, JobWrittenBack) {
  v1::DBJobInfo row{.ID = 7,
                    .Name = "j",
                    .ResourceVersion = 1,
                    .Models = "m",
                    .Requests = std::nullopt,
                    .Restrictions = std::nullopt,
                    .Tolerations = std::nullopt,
                    .Status = "Pending",
                    .Reason = std::nullopt,
                    .ScheduleResult = R"([{"taskName":"j-0","ip":"10.0.0.9"}])",
                    .Labels = R"({"a":"b"})",
                    .Affinity = std::nullopt};

  // Success: the row as read, with the new version, "Running", an empty
  // reason, the schedule result and the task's host label.
  auto placed = updateJob(row, On("10.0.0.2"), kVersion, "");
  ASSERT_TRUE(placed) << placed.error();
  EXPECT_EQ(v1::ToJson(*placed),
            WithDomain(R"({"id":7,"name":"j","resourceVersion":1700000000123,"models":"m",)"
                       R"("status":"Running","reason":"",)"
                       R"("scheduleResult":"[{\"taskName\":\"j-0\",\"ip\":\"10.0.0.2\"}]",)"
                       R"("labels":"{\"a\":\"b\",\"tasks.@/j-0.host-ip\":\"10.0.0.2\"}"})"));

  // Failure: the reason, and the earlier schedule result kept.
  auto failed = updateJob(row, std::nullopt, kVersion, "no nodes fits job=j.");
  ASSERT_TRUE(failed) << failed.error();
  EXPECT_EQ(v1::ToJson(*failed),
            R"({"id":7,"name":"j","resourceVersion":1700000000123,"models":"m",)"
            R"("status":"ScheduleFailed","reason":"no nodes fits job=j.",)"
            R"("scheduleResult":"[{\"taskName\":\"j-0\",\"ip\":\"10.0.0.9\"}]",)"
            R"("labels":"{\"a\":\"b\"}"})");

  // A row without labels (or with an empty text) gets an empty object.
  for (std::optional<std::string> labels :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    row.Labels = labels;
    auto bare = updateJob(row, std::nullopt, kVersion, "x");
    ASSERT_TRUE(bare) << bare.error();
    EXPECT_EQ(bare->Labels, "{}");
  }

  // Labels that cannot be read stop the write-back.
  row.Labels = "[1]";
  auto broken = updateJob(row, On("10.0.0.2"), kVersion, "");
  ASSERT_FALSE(broken);
  EXPECT_THAT(broken.error(), ::testing::StartsWith("sync update job status failed, convert "
                                                    "labels string to map failed, "));
}

TEST(Binding, WriteBackTargetsEachServerOnce) {
  using testing::Node;
  std::vector<v1::NodeResource> nodes = {Node("a", {}, {}), Node("own", {}, {}), Node("b", {}, {})};
  EXPECT_THAT(WriteBackTargets(nodes, "own"), ElementsAre("a", "own", "b"));
  EXPECT_THAT(WriteBackTargets(nodes, "leader"), ElementsAre("a", "own", "b", "leader"));
  EXPECT_THAT(WriteBackTargets({}, "leader"), ElementsAre("leader"));
}

}  // namespace
}  // namespace quellith::scheduler
