// The task writes and the resource actions over both stores.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/apiserver/handler/resources/actions_server.h"
#include "pkg/apiserver/handler/resources/tasks_server.h"
#include "pkg/apiserver/handler/resources/test_fixture.h"

namespace quellith::resources {
namespace {

using namespace testing;  // NOLINT
using ::testing::ElementsAre;
using ::testing::Ge;
using ::testing::Optional;
using ::testing::StartsWith;

class TasksActionsTest : public ResourceStoreTest {
 protected:
  static database::DBTask StoredTask(const std::string& name) {
    auto rows = dbtest::MustGetRows(database::Tasks(), {{"name", name}});
    EXPECT_EQ(rows.size(), 1u) << name;
    return rows.empty() ? database::DBTask{} : rows.front();
  }
  static std::vector<database::DBResourceAction> Actions() {
    return dbtest::MustGetRows(database::Actions(), {});
  }
};

TEST_P(TasksActionsTest, TaskCreateUpdateAndUpdateStatus) {
  TasksAPIServer tasks;
  EXPECT_TRUE(Ok(tasks.Create(Task("train-0", "10.0.0.1"))));
  EXPECT_EQ(Err(tasks.Create(Task("train-0", "10.0.0.1"))),
            "task already exist, not need to create agian.");

  v1::Task moved = Task("train-0", "10.0.0.2");
  moved.Status.Reason = "moved";
  EXPECT_TRUE(Ok(tasks.Update(moved)));
  EXPECT_EQ(StoredTask("train-0").HostIp, "10.0.0.2");
  EXPECT_EQ(StoredTask("train-0").Reason, "moved");
  EXPECT_FALSE(tasks.Update(Task("missing", "10.0.0.1")).has_value());

  const v1::TaskStatus done{.State = "Failed",
                            .Reason = "",
                            .HostIp = "10.0.0.3",
                            .Owner = v1::Owner{.JobName = "train", .TaskNums = 1}};
  const int64_t now = NewResourceVersion();
  EXPECT_TRUE(Ok(tasks.UpdateStatus("train-0", done)));
  database::DBTask row = StoredTask("train-0");
  EXPECT_EQ(row.State, "Failed");
  EXPECT_EQ(row.Reason, "");
  EXPECT_EQ(row.HostIp, "10.0.0.3");
  EXPECT_EQ(row.JobName, "train");
  EXPECT_EQ(row.Owner, R"({"jobName":"train","taskNums":1})");
  EXPECT_THAT(row.ResourceVersion, Optional(Ge(now)));
  EXPECT_EQ(row.Requests, R"({"cpu":"1"})");

  // Without an owner the stored one stays.
  Ok(tasks.UpdateStatus("train-0", v1::TaskStatus{.State = "Running", .HostIp = "10.0.0.3"}));
  EXPECT_EQ(StoredTask("train-0").JobName, "train");
  EXPECT_EQ(StoredTask("train-0").State, "Running");

  EXPECT_EQ(Err(tasks.UpdateStatus("missing", done)), "not found task=missing in database.");
}

TEST_P(TasksActionsTest, ActionCreateStampsOneVersionAndStoresContentAsText) {
  ResourceActionAPIServer actions;
  const int64_t before = NewResourceVersion();
  EXPECT_TRUE(Ok(actions.Create({
      v1::ResourceAction{.Action = "set",
                         .Kind = "Node",
                         .Name = "10.0.0.1",
                         .FieldPath = "metadata.labels",
                         .Content = {R"("zone=a")"}},
      v1::ResourceAction{.Action = "merge",
                         .Kind = "Node",
                         .Name = "10.0.0.1",
                         .FieldPath = "metadata.labels",
                         .Content = {R"({"zone":"a","gpu":"x"})"}},
      v1::ResourceAction{.Action = "set",
                         .Kind = "Job",
                         .Name = "train",
                         .FieldPath = "spec.model",
                         .Content = {"5"}},
      v1::ResourceAction{
          .Action = "delete", .Kind = "Job", .Name = "train", .FieldPath = "metadata.labels.zone"},
  })));
  const auto rows = Actions();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_THAT(rows[0].ResourceVersion, Optional(Ge(before)));
  for (const auto& row : rows) {
    EXPECT_EQ(row.ResourceVersion, rows[0].ResourceVersion);
    EXPECT_FALSE(row.Synced);
  }
  EXPECT_EQ(rows[0].Content, "zone=a");
  EXPECT_EQ(rows[1].Content, R"({"gpu":"x","zone":"a"})");
  EXPECT_EQ(rows[2].Content, "5");
  EXPECT_EQ(rows[3].Content, std::nullopt);

  // The listing is always the raw rows.
  auto listed = actions.Get({{"kind", "Job"}});
  ASSERT_TRUE(listed.has_value()) << listed.error();
  EXPECT_EQ(listed->size(), 2u);
  const auto data = nlohmann::json::parse(ActionRowsData(*listed).text);
  ASSERT_TRUE(data.is_string()) << data;
  EXPECT_EQ(nlohmann::json::parse(data.get<std::string>()).size(), 2u);
  EXPECT_THAT(actions.Get({{"no-such-key", "x"}}).error(),
              StartsWith("get data from database failed, Unsupport params no-such-key="));
}

TEST_P(TasksActionsTest, ActionCreateStopsAtTheFirstContentThatCannotBeStored) {
  const std::string error = Err(ResourceActionAPIServer().Create({
      v1::ResourceAction{.Action = "set", .Kind = "Node", .Name = "a", .Content = {"1"}},
      v1::ResourceAction{.Action = "set", .Kind = "Node", .Name = "b", .Content = {"{not json"}},
      v1::ResourceAction{.Action = "set", .Kind = "Node", .Name = "c", .Content = {"3"}},
  }));
  EXPECT_THAT(
      error, StartsWith("Create resource action failed, convert action content to string error, "));
  const auto rows = Actions();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Name, "a");
}

TEST_P(TasksActionsTest, ActionSyncMarksThePostedIdSyncedWithANewVersion) {
  ResourceActionAPIServer actions;
  Ok(actions.Create({v1::ResourceAction{.Action = "add", .Kind = "Node", .Name = "a"},
                     v1::ResourceAction{.Action = "add", .Kind = "Node", .Name = "b"}}));
  const auto before = Actions();
  ASSERT_EQ(before.size(), 2u);

  database::DBResourceAction posted = before[1];
  posted.ResourceVersion = 1;
  const int64_t now = NewResourceVersion();
  EXPECT_TRUE(Ok(actions.Sync({posted})));
  const auto after = Actions();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0], before[0]);
  EXPECT_EQ(after[1].ID, before[1].ID);
  EXPECT_TRUE(after[1].Synced);
  EXPECT_THAT(after[1].ResourceVersion, Optional(Ge(now)));

  // A row without an id is refused.
  EXPECT_THAT(Err(actions.Sync({database::DBResourceAction{}})),
              StartsWith("Sync resource action failed, "));
}

INSTANTIATE_TEST_SUITE_P(Stores, TasksActionsTest, dbtest::AllStores(), dbtest::StoreName);

}  // namespace
}  // namespace quellith::resources
