// Tasks to rows and back: exact row texts, the owner carrying the job's
// name, and the first unreadable row ending a list.
#include "pkg/inside/tasks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/api/v1/json.h"
#include "test/values.h"
#include "util/db/row_string.h"

namespace quellith::inside {
namespace {

using ::testing::IsEmpty;
using ::testing::StartsWith;

using fixtures::Q;

v1::Task FullTask() {
  v1::Task task;
  task.TypeMeta.Kind = "Task";
  task.ObjectMeta.Name = "train-0";
  task.ObjectMeta.ResourceVersion = 8;
  task.ObjectMeta.Labels = {{"app", "train"}};
  task.Spec.Requests = v1::ResourceSets{.CPU = Q("1"), .Memory = Q("512Mi")};
  task.Spec.Restrictions = {v1::Restriction{.Conditions = {{"zone", "a"}}}};
  task.Spec.Tolerations = {{"gpu", "true"}};
  task.Status.State = "Running";
  task.Status.HostIp = "10.0.0.1";
  task.Status.Owner = v1::Owner{.JobName = "train", .TaskNums = 1, .HostIps = {"10.0.0.1"}};
  return task;
}

TEST(TaskConvertTest, AFullTaskGivesTheRowAndBack) {
  const database::DBTask row = *ConvertTask2DBTask(FullTask());
  EXPECT_EQ(db::RowString(row),
            R"({"name":"train-0","resourceVersion":8,)"
            R"("requests":"{\"cpu\":\"1\",\"memory\":\"512Mi\"}",)"
            R"("restriction":"[{\"conditions\":{\"zone\":\"a\"}}]",)"
            R"("tolerations":"{\"gpu\":\"true\"}","state":"Running","reason":"",)"
            R"("hostIp":"10.0.0.1","jobName":"train",)"
            R"("owner":"{\"jobName\":\"train\",\"taskNums\":1,\"hostIps\":[\"10.0.0.1\"]}",)"
            R"("labels":"{\"app\":\"train\"}"})");
  auto back = ConvertDBTasks2Tasks({row});
  ASSERT_TRUE(back.has_value()) << back.error();
  ASSERT_EQ(back->size(), 1u);
  EXPECT_EQ(back->front(), FullTask());

  // Without an owner there is no job name; state, reason and host are stated.
  v1::Task bare;
  bare.ObjectMeta.Name = "t";
  EXPECT_EQ(db::RowString(*ConvertTask2DBTask(bare)),
            R"({"name":"t","state":"","reason":"","hostIp":""})");
}

TEST(TaskConvertTest, TheJobNameColumnIsNotCopied) {
  database::DBTask row;
  row.Name = "t";
  row.JobName = "train";
  row.Restriction = "[]";
  row.Tolerations = "{}";
  row.Model.CreatedAt = *v1::Time::Parse("2024-05-01T10:00:00Z");
  row.Model.UpdatedAt = *v1::Time::Parse("2024-05-01T10:00:00Z");
  row.Model.DeletedAt = *v1::Time::Parse("2024-05-01T12:00:00Z");
  auto tasks = ConvertDBTasks2Tasks({row});
  ASSERT_TRUE(tasks.has_value()) << tasks.error();
  EXPECT_EQ(v1::ToJson(*tasks),
            R"([{"kind":"Task","metadata":{"name":"t"},"spec":{},)"
            R"("status":{"timestamp":{"createdTime":"2024-05-01T10:00:00Z",)"
            R"("updatedTime":"2024-05-01T10:00:00Z","deleteTime":"2024-05-01T12:00:00Z"}}}])");

  auto none = ConvertDBTasks2Tasks({});
  ASSERT_TRUE(none.has_value());
  EXPECT_THAT(*none, IsEmpty());
}

TEST(TaskConvertTest, TheFirstUnreadableRowEndsTheList) {
  struct Case {
    std::optional<std::string> database::DBTask::*member;
    const char* text;
    const char* error;
  };
  const std::vector<Case> cases = {
      {&database::DBTask::Requests, "", "convert string to resources failed, "},
      {&database::DBTask::Restriction, "zone=a", "convert string to restriction failed, "},
      {&database::DBTask::Tolerations, "[]", "convert string to restriction failed, "},
      {&database::DBTask::Owner, "train", "convert string to owner failed, "},
      {&database::DBTask::Labels, "",
       "convert db_task's labels error, convert labels string to map failed, "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    database::DBTask bad = *ConvertTask2DBTask(FullTask());
    bad.*c.member = c.text;
    auto tasks = ConvertDBTasks2Tasks({*ConvertTask2DBTask(FullTask()), bad, bad});
    ASSERT_FALSE(tasks.has_value());
    EXPECT_THAT(tasks.error(), StartsWith(c.error));
  }
}

}  // namespace
}  // namespace quellith::inside
