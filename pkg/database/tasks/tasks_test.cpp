// The task table over SQLite and MySQL: name key and update rule, the
// listing of live rows by job name, every condition key, and the delete
// rules.
#include "pkg/database/tasks/tasks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/api/v1/json.h"
#include "test/db/db_fixture.h"
#include "util/db/row_string.h"

namespace quellith::database {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::StartsWith;

DBTask Task(std::string name, std::optional<std::string> job = std::nullopt,
            std::optional<std::string> host = std::nullopt) {
  DBTask task;
  task.Name = std::move(name);
  task.JobName = std::move(job);
  task.HostIp = std::move(host);
  return task;
}

std::vector<std::string> Names(const std::vector<DBTask>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.Name);
  return out;
}

std::vector<DBTask> MustGet(const db::Conditions& conditions) {
  return dbtest::MustGetRows(Tasks(), conditions);
}

class TaskTableTest : public dbtest::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (HasFatalFailure()) return;
    auto made = Tasks().CreateTable();
    ASSERT_TRUE(made.has_value()) << made.error();
  }
};

TEST_P(TaskTableTest, NameIsTheKeyOfCreateUpdateAndCreateOrUpdate) {
  DBTask task = Task("train-0", "train", "10.0.0.1");
  task.State = "Running";
  task.Owner = R"({"jobName":"train","taskNums":1})";
  ASSERT_TRUE(Tasks().Create(task).has_value());
  ASSERT_GT(task.ID, 0u);

  DBTask twin = Task("train-0");
  auto refused = Tasks().Create(twin);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "task already exist, not need to create agian.");

  DBTask missing = Task("infer-0");
  auto not_found = Tasks().Update(missing);
  ASSERT_FALSE(not_found.has_value());
  EXPECT_EQ(not_found.error(), "cannot update task, task not found from database.");

  // The agent's sync: same name, set fields written, absent ones kept.
  DBTask sync = Task("train-0");
  sync.State = "Unknown";
  sync.Reason = "AgentServerFailed";
  sync.HostIp = "";
  ASSERT_TRUE(Tasks().CreateOrUpdate(sync).has_value());
  EXPECT_EQ(sync.ID, task.ID);
  auto rows = MustGet({});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].State, "Unknown");
  EXPECT_EQ(rows[0].Reason, "AgentServerFailed");
  EXPECT_EQ(rows[0].HostIp, std::optional<std::string>(""));
  EXPECT_EQ(rows[0].JobName, "train");
  EXPECT_EQ(rows[0].Owner, task.Owner);

  // A deleted task frees its name; the listing shows live rows only.
  ASSERT_TRUE(Tasks().Delete(false, {{"name", "train-0"}}).has_value());
  EXPECT_THAT(MustGet({}), IsEmpty());
  DBTask again = Task("train-0", "train");
  ASSERT_TRUE(Tasks().CreateOrUpdate(again).has_value());
  EXPECT_NE(again.ID, task.ID);
  rows = MustGet({});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_FALSE(rows[0].State.has_value());
  EXPECT_EQ(MustGet({{"deleted_at", ""}})[0].ID, task.ID);

  // Forced: the live and the soft-deleted row go.
  ASSERT_TRUE(Tasks().Delete(true, {{"name", "train-0"}}).has_value());
  EXPECT_THAT(MustGet({}), IsEmpty());
  EXPECT_THAT(MustGet({{"deleted_at", ""}}), IsEmpty());
}

TEST_P(TaskTableTest, ConditionKeysAndOrder) {
  struct Row {
    const char* name;
    std::optional<std::string> job;
    std::optional<std::string> host;
    std::optional<std::string> state;
    std::optional<std::string> labels;
  };
  const std::vector<Row> rows = {
      {"w-1", "web", "10.0.0.2", "Running", R"({"tier":"front"})"},
      {"a-0", "analytics", "10.0.0.1", "Running", R"({"tier":"back","gpu":"yes"})"},
      {"w-0", "web", "10.0.0.1", "Unknown", std::nullopt},
      {"orphan", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"gone", "analytics", "10.0.0.3", "Running", std::nullopt},
  };
  for (const Row& r : rows) {
    DBTask task = Task(r.name, r.job, r.host);
    task.State = r.state;
    task.Labels = r.labels;
    ASSERT_TRUE(Tasks().Create(task).has_value());
  }
  ASSERT_TRUE(Tasks().Delete(false, {{"name", "gone"}}).has_value());
  using Terms = std::vector<std::string>;

  struct Case {
    const char* what;
    db::Conditions conditions;
    std::vector<std::string> names;
  };
  // Ordered by job name (a row without one first), then as stored.
  const std::vector<std::string> all = {"orphan", "a-0", "w-1", "w-0"};
  const std::vector<Case> cases = {
      {"no condition: live rows", {}, all},
      {"name", {{"name", "w-0"}}, {"w-0"}},
      {"state", {{"state", "Running"}}, {"a-0", "w-1"}},
      {"ip", {{"ip", "10.0.0.1"}}, {"a-0", "w-0"}},
      {"host_ip", {{"host_ip", "10.0.0.1"}}, {"a-0", "w-0"}},
      {"job_name", {{"job_name", "web"}}, {"w-1", "w-0"}},
      {"labels", {{"labels", Terms{"tier=back"}}}, {"a-0"}},
      {"labels or",
       {{"labels", Terms{"tier=back", "tier=front"}}, {"condition", "or"}},
       {"a-0", "w-1"}},
      {"deleted_at", {{"deleted_at", ""}}, {"gone"}},
      {"vaild_nodes", {{"vaild_nodes", "10.0.0.1"}}, {"orphan", "w-1"}},
      {"vaild_nodes of deleted rows", {{"vaild_nodes", "10.0.0.2"}, {"deleted_at", "1"}}, {"gone"}},
      {"unknown keys are ignored", {{"sync", "true"}, {"uuid", "x"}}, all},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THAT(Names(MustGet(c.conditions)), ElementsAreArray(c.names));
  }

  auto bad = Tasks().Get({{"labels", Terms{"a"}}, {"condition", "Or"}});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(),
            "fuzzy search from database failed, imput params condition error, condition must "
            "in [and, or]");
}

// The leader stores the task rows it gathers from its members beside its
// own: a gathered row is written onto its name unless that name is a task
// this node runs and the row names another host (a copy read there before
// the job was placed here).
TEST_P(TaskTableTest, ACopyOfAnotherHostNeverReplacesATaskOfThisNode) {
  const std::string own = "10.0.0.1";
  enum class Held { kNone, kLive, kDeleted };  // the row of "j-0" before
  struct Case {
    const char* what;
    Held held;
    std::optional<std::string> held_host;
    std::optional<std::string> posted_host;
    std::string own_ip;
    bool written;
    std::optional<std::string> host_after;  // the live row's host after
  };
  const std::vector<Case> cases = {
      {"an older copy of a member's task onto this node's task", Held::kLive, own, "10.0.0.3",
       own, false, own},
      {"a row that names no host changes this node's task", Held::kLive, own, std::nullopt, own,
       true, own},
      {"an empty host onto this node's task", Held::kLive, own, "", own, false, own},
      {"this node's task written again", Held::kLive, own, own, own, true, own},
      {"a member's task onto the copy of another member's", Held::kLive, "10.0.0.2", "10.0.0.3",
       own, true, "10.0.0.3"},
      {"a copy onto a row without a host", Held::kLive, std::nullopt, "10.0.0.3", own, true,
       "10.0.0.3"},
      {"a copy where no row is", Held::kNone, std::nullopt, "10.0.0.3", own, true, "10.0.0.3"},
      {"a copy where this node's task was deleted", Held::kDeleted, own, "10.0.0.3", own, true,
       "10.0.0.3"},
      {"no own address: as CreateOrUpdate", Held::kLive, own, "10.0.0.3", "", true, "10.0.0.3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(Tasks().ClearTable().has_value());
    if (c.held != Held::kNone) {
      DBTask held = Task("j-0", "j", c.held_host);
      held.ResourceVersion = 2;
      held.State = "Running";
      ASSERT_TRUE(Tasks().Create(held).has_value());
      if (c.held == Held::kDeleted) {
        ASSERT_TRUE(Tasks().Delete(false, {{"name", "j-0"}}).has_value());
      }
    }
    DBTask posted = Task("j-0", "j", c.posted_host);
    posted.ResourceVersion = 1;
    posted.State = "Unknown";
    auto written = CreateOrUpdateTaskBeside(posted, c.own_ip);
    ASSERT_TRUE(written.has_value()) << written.error();
    EXPECT_EQ(*written, c.written);
    auto rows = MustGet({{"name", "j-0"}});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].HostIp, c.host_after);
    EXPECT_EQ(rows[0].State, c.written ? "Unknown" : "Running");
    EXPECT_EQ(rows[0].ResourceVersion, c.written ? 1 : 2);
  }
}

TEST_P(TaskTableTest, RefusedDeletesChangeNothing) {
  ASSERT_TRUE(Tasks().Create(Task("keep", "job")).has_value());
  const std::vector<std::pair<db::DeleteConditions, std::string>> cases = {
      {{}, "delete from resource_tasks failed, WHERE conditions required"},
      {{{"job_name", "job"}}, "Unsupport params job_name=job"},
      {{{"name", "keep"}, {"ip", "10.0.0.1"}}, "Unsupport params ip=10.0.0.1"},
  };
  for (const auto& [conditions, error] : cases) {
    for (bool force : {false, true}) {
      SCOPED_TRACE(error);
      auto deleted = Tasks().Delete(force, conditions);
      ASSERT_FALSE(deleted.has_value());
      EXPECT_EQ(deleted.error(), error);
      EXPECT_THAT(Names(MustGet({})), ElementsAre("keep"));
    }
  }
}

TEST_P(TaskTableTest, ClearRemovesEveryRow) {
  ASSERT_TRUE(Tasks().Create(Task("a")).has_value());
  ASSERT_TRUE(Tasks().Create(Task("b")).has_value());
  ASSERT_TRUE(Tasks().Delete(false, {{"name", "b"}}).has_value());
  ASSERT_TRUE(Tasks().ClearTable().has_value());
  EXPECT_THAT(MustGet({}), IsEmpty());
  EXPECT_THAT(MustGet({{"deleted_at", ""}}), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Stores, TaskTableTest, dbtest::AllStores(), dbtest::StoreName);

TEST(TaskRowTest, JsonHidesTheBookkeepingBlock) {
  DBTask task = Task("train-0", "train", "10.0.0.1");
  task.ResourceVersion = 9;
  task.Restriction = "[]";
  task.State = "";
  task.Model.CreatedAt = *v1::Time::Parse("2024-05-01T10:00:00Z");
  EXPECT_EQ(db::RowString(task), R"({"name":"train-0","resourceVersion":9,"restriction":"[]","state":"",)"
                           R"("hostIp":"10.0.0.1","jobName":"train"})");
  EXPECT_EQ(Tasks().info().name, "resource_tasks");

  auto read = v1::FromJson<std::vector<DBTask>>(
      R"([{"id":4,"name":"t","HOSTIP":"10.0.0.9","owner":"{}","UpdatedAt":"2024-01-01T00:00:00Z"}])");
  ASSERT_TRUE(read.has_value()) << read.error();
  ASSERT_EQ(read->size(), 1u);
  EXPECT_EQ((*read)[0].ID, 4u);
  EXPECT_EQ((*read)[0].HostIp, "10.0.0.9");
  EXPECT_EQ((*read)[0].Owner, "{}");
  EXPECT_TRUE((*read)[0].Model.UpdatedAt.IsZero());
}

}  // namespace
}  // namespace quellith::database
