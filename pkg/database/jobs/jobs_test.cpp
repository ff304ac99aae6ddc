// The job table over SQLite and MySQL: name key and update rule, the listing
// of live and soft-deleted rows in its order, every condition key, and the
// delete rules.
#include "pkg/database/jobs/jobs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/api/v1/json.h"
#include "test/db/db_fixture.h"
#include "test/values.h"
#include "util/db/model.h"
#include "util/db/registry.h"
#include "util/db/row_string.h"

namespace quellith::database {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::StartsWith;

using fixtures::At;

DBJobInfo Job(std::string name, std::optional<std::string> status = std::nullopt) {
  DBJobInfo job;
  job.Name = std::move(name);
  job.Status = std::move(status);
  return job;
}

// The names of the rows, a soft-deleted one marked with a trailing "~".
std::vector<std::string> Names(const std::vector<DBJobInfo>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.Name + (r.Model.DeletedAt ? "~" : ""));
  return out;
}

std::vector<DBJobInfo> MustGet(const db::Conditions& conditions) {
  return dbtest::MustGetRows(Jobs(), conditions);
}

class JobTableTest : public dbtest::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (HasFatalFailure()) return;
    auto made = Jobs().CreateTable();
    ASSERT_TRUE(made.has_value()) << made.error();
  }

  // Stores a job with the given times.
  DBJobInfo Put(std::string name, std::optional<std::string> status, const char* created,
                const char* updated = nullptr) {
    DBJobInfo job = Job(std::move(name), std::move(status));
    job.Model.CreatedAt = At(created);
    job.Model.UpdatedAt = At(updated != nullptr ? updated : created);
    auto made = Jobs().Create(job);
    EXPECT_TRUE(made.has_value()) << made.error();
    return job;
  }
};

TEST_P(JobTableTest, NameIsTheKeyOfCreateUpdateAndCreateOrUpdate) {
  DBJobInfo job = Job("train", "Pending");
  job.Reason = "queued";
  job.Models = "resnet";
  job.ResourceVersion = 1;
  ASSERT_TRUE(Jobs().Create(job).has_value());
  ASSERT_GT(job.ID, 0u);

  DBJobInfo again = Job("train", "Running");
  auto refused = Jobs().Create(again);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "jobs already exist, not need to create again.");

  DBJobInfo missing = Job("infer", "Running");
  auto not_found = Jobs().Update(missing);
  ASSERT_FALSE(not_found.has_value());
  EXPECT_EQ(not_found.error(), "cannot update jobs, jobs not found from database.");
  EXPECT_THAT(Names(MustGet({})), ElementsAre("train"));

  // Present fields are written, even empty; absent ones keep their values.
  DBJobInfo update = Job("train", "Running");
  update.Reason = "";
  ASSERT_TRUE(Jobs().Update(update).has_value());
  EXPECT_EQ(update.ID, job.ID);
  auto rows = MustGet({});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Status, "Running");
  EXPECT_EQ(rows[0].Reason, std::optional<std::string>(""));
  EXPECT_EQ(rows[0].Models, "resnet");
  EXPECT_EQ(rows[0].ResourceVersion, 1);
  EXPECT_GE(rows[0].Model.UpdatedAt, rows[0].Model.CreatedAt);

  DBJobInfo upsert = Job("train");
  upsert.ResourceVersion = 0;  // present 0 is written
  ASSERT_TRUE(Jobs().CreateOrUpdate(upsert).has_value());
  EXPECT_EQ(upsert.ID, job.ID);
  DBJobInfo fresh = Job("infer", "Pending");
  ASSERT_TRUE(Jobs().CreateOrUpdate(fresh).has_value());
  EXPECT_NE(fresh.ID, job.ID);
  rows = MustGet({{"name", "train"}});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].ResourceVersion, 0);
  EXPECT_EQ(rows[0].Status, "Running");
}

TEST_P(JobTableTest, ANameThatDiffersOnlyInCaseIsAnotherJob) {
  Put("Train", "Running", "2024-05-01T10:00:00Z");
  Put("train", "Pending", "2024-05-02T10:00:00Z");
  ASSERT_TRUE(Jobs().Delete(false, {{"name", "train"}}).has_value());
  EXPECT_THAT(Names(MustGet({})), ElementsAre("train~", "Train"));
}

TEST_P(JobTableTest, ASoftDeletedJobStaysListedAndFreesItsName) {
  DBJobInfo first = Job("train", "Running");
  first.Reason = "placed";
  ASSERT_TRUE(Jobs().Create(first).has_value());
  ASSERT_TRUE(Jobs().Delete(false, {{"name", "train"}}).has_value());

  DBJobInfo second = Job("train", "Pending");
  ASSERT_TRUE(Jobs().Create(second).has_value());
  EXPECT_NE(second.ID, first.ID);

  // Both rows, the newer live one first; the deleted one is unchanged.
  auto rows = MustGet({});
  ASSERT_THAT(Names(rows), ElementsAre("train", "train~"));
  EXPECT_EQ(rows[0].ID, second.ID);
  EXPECT_EQ(rows[1].Reason, "placed");
  EXPECT_EQ(rows[1].Status, "Running");
  EXPECT_THAT(Names(MustGet({{"deleted_at", "yes"}})), ElementsAre("train~"));

  // Updates and lookups see only the live row.
  DBJobInfo update = Job("train", "ScheduleFailed");
  ASSERT_TRUE(Jobs().Update(update).has_value());
  EXPECT_EQ(update.ID, second.ID);
  EXPECT_EQ(MustGet({{"deleted_at", ""}})[0].Status, "Running");

  // A second soft delete leaves the deleted row's time as it was.
  const auto deleted_at = rows[1].Model.DeletedAt;
  ASSERT_TRUE(Jobs().Delete(false, {{"name", "train"}}).has_value());
  rows = MustGet({{"deleted_at", ""}});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].ID == first.ID ? rows[0].Model.DeletedAt : rows[1].Model.DeletedAt, deleted_at);

  // Forced: both go, the soft-deleted one too.
  ASSERT_TRUE(Jobs().Delete(true, {{"name", "train"}}).has_value());
  EXPECT_THAT(MustGet({}), IsEmpty());
}

TEST_P(JobTableTest, ListingOrderAndScheduleOrder) {
  Put("a-old-pending", "Pending", "2024-05-01T10:00:00Z");
  Put("b-new-running", "Running", "2024-05-03T10:00:00Z");
  // Created at the same instant: the later update first, then by status.
  Put("c-tie-failed", "ScheduleFailed", "2024-05-02T10:00:00Z", "2024-05-02T11:00:00Z");
  Put("d-tie-pending", "Pending", "2024-05-02T10:00:00Z", "2024-05-02T11:00:00Z");
  Put("e-tie-latest", "Running", "2024-05-02T10:00:00Z", "2024-05-02T12:00:00Z");
  Put("f-old-failed", "ScheduleFailed", "2024-04-30T10:00:00Z");
  Put("g-deleted-pending", "Pending", "2024-04-29T10:00:00Z");
  ASSERT_TRUE(Jobs().Delete(false, {{"name", "g-deleted-pending"}}).has_value());

  EXPECT_THAT(Names(MustGet({})),
              ElementsAre("b-new-running", "e-tie-latest", "d-tie-pending", "c-tie-failed",
                          "a-old-pending", "f-old-failed", "g-deleted-pending~"));
  // Pending before ScheduleFailed, each oldest first, soft-deleted included.
  EXPECT_THAT(Names(MustGet({{"schedule", true}})),
              ElementsAre("g-deleted-pending~", "a-old-pending", "d-tie-pending", "f-old-failed",
                          "c-tie-failed"));
  EXPECT_THAT(Names(MustGet({{"schedule", ""}, {"status", "Pending"}})),
              ElementsAre("g-deleted-pending~", "a-old-pending", "d-tie-pending"));
}

TEST_P(JobTableTest, ConditionKeys) {
  struct Row {
    const char* name;
    const char* status;
    std::optional<std::string> labels;
    const char* created;
    const char* updated;
  };
  const std::vector<Row> rows = {
      {"j1", "Pending", R"({"team":"vision","zone":"a"})", "2024-05-01T10:00:00Z",
       "2024-05-01T10:00:00Z"},
      {"j2", "Running", R"({"zone":"b"})", "2024-05-02T10:00:00.5Z", "2024-05-04T10:00:00Z"},
      {"j3", "ScheduleFailed", std::nullopt, "2024-05-03T10:00:00Z", "2024-05-03T10:00:00Z"},
  };
  for (const Row& r : rows) {
    DBJobInfo job = Job(r.name, r.status);
    job.Labels = r.labels;
    job.Model.CreatedAt = At(r.created);
    job.Model.UpdatedAt = At(r.updated);
    ASSERT_TRUE(Jobs().Create(job).has_value());
  }
  ASSERT_TRUE(Jobs().Delete(false, {{"name", "j3"}}).has_value());
  using Terms = std::vector<std::string>;

  struct Case {
    const char* what;
    db::Conditions conditions;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {"no condition: live and deleted", {}, {"j3~", "j2", "j1"}},
      {"name", {{"name", "j2"}}, {"j2"}},
      {"status", {{"status", "ScheduleFailed"}}, {"j3~"}},
      {"status compares the stored text exactly", {{"status", "running"}}, {}},
      {"labels k=v", {{"labels", Terms{"zone=a"}}}, {"j1"}},
      {"labels or", {{"labels", Terms{"zone=a", "zone=b"}}, {"condition", "or"}}, {"j2", "j1"}},
      {"labels and", {{"labels", Terms{"vision", "zone=b"}}}, {}},
      {"updated_at", {{"updated_at", "2024-05-03T10:00:00Z"}}, {"j3~", "j2"}},
      {"deleted_at", {{"deleted_at", "x"}}, {"j3~"}},
      {"unknown keys are ignored",
       {{"sync", "true"}, {"structured-data", "false"}},
       {"j3~", "j2", "j1"}},
      // The cut-off is compared as a date-time, whatever form it is given in.
      {"before_created_at RFC 3339", {{"before_created_at", "2024-05-02T10:00:00.5Z"}}, {"j1"}},
      {"before_created_at later by a nanosecond",
       {{"before_created_at", "2024-05-02T10:00:00.500000001Z"}},
       {"j2", "j1"}},
      {"before_created_at with an offset",
       {{"before_created_at", "2024-05-02T12:00:00.6+02:00"}},
       {"j2", "j1"}},
      {"before_created_at without zone",
       {{"before_created_at", "2024-05-03 10:00:00"}},
       {"j2", "j1"}},
      {"before_created_at with zone name",
       {{"before_created_at", "2024-05-03 06:00:00.000000001 -0400 EDT"}},
       {"j3~", "j2", "j1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THAT(Names(MustGet(c.conditions)), ElementsAreArray(c.names));
  }

  for (const char* bad : {"yesterday", "2024-05-02", "1714600000"}) {
    SCOPED_TRACE(bad);
    auto result = Jobs().Get({{"before_created_at", bad}});
    ASSERT_FALSE(result.has_value());
    EXPECT_THAT(result.error(),
                StartsWith(std::string("parse condition before_created_at=") + bad + " failed, "));
  }
}

TEST_P(JobTableTest, DeleteBeforeCreatedAtSelectsWhatTheListingSelects) {
  Put("old", "Running", "2024-05-01T10:00:00Z");
  Put("older-deleted", "Running", "2024-04-01T10:00:00Z");
  Put("new", "Pending", "2024-06-01T10:00:00Z");
  ASSERT_TRUE(Jobs().Delete(false, {{"name", "older-deleted"}}).has_value());
  const auto before_delete = MustGet({{"deleted_at", ""}});
  ASSERT_EQ(before_delete.size(), 1u);

  const char* cutoff = "2024-05-15 00:00:00 +0000 UTC";
  EXPECT_THAT(Names(MustGet({{"before_created_at", cutoff}})),
              ElementsAre("old", "older-deleted~"));
  ASSERT_TRUE(Jobs().Delete(false, {{"before_created_at", cutoff}}).has_value());
  auto rows = MustGet({});
  EXPECT_THAT(Names(rows), ElementsAre("new", "old~", "older-deleted~"));
  // The row deleted before keeps its deletion time.
  EXPECT_EQ(rows[2].Model.DeletedAt, before_delete[0].Model.DeletedAt);

  // Keys are joined by AND.
  ASSERT_TRUE(Jobs().Delete(true, {{"name", "new"}, {"before_created_at", cutoff}}).has_value());
  EXPECT_EQ(MustGet({}).size(), 3u);
  ASSERT_TRUE(Jobs().Delete(true, {{"before_created_at", "2024-07-01T00:00:00Z"}}).has_value());
  EXPECT_THAT(MustGet({}), IsEmpty());
}

TEST_P(JobTableTest, RefusedDeletesChangeNothing) {
  Put("keep", "Running", "2024-05-01T10:00:00Z");
  struct Case {
    const char* what;
    db::DeleteConditions conditions;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no condition", {}, "delete from resource_jobs failed, WHERE conditions required"},
      {"a key of another table", {{"ip", "10.0.0.1"}}, "Unsupport params ip=10.0.0.1"},
      {"a known and an unknown key",
       {{"name", "keep"}, {"status", "Running"}},
       "Unsupport params status=Running"},
      {"a cut-off that is no date-time",
       {{"before_created_at", "2024/05/01"}},
       "parse condition before_created_at=2024/05/01 failed, "},
  };
  for (const Case& c : cases) {
    for (bool force : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.what << (force ? " (forced)" : ""));
      auto deleted = Jobs().Delete(force, c.conditions);
      ASSERT_FALSE(deleted.has_value());
      EXPECT_THAT(deleted.error(), StartsWith(c.error));
      EXPECT_THAT(Names(MustGet({})), ElementsAre("keep"));
    }
  }
}

TEST_P(JobTableTest, ClearRemovesEveryRow) {
  Put("a", "Running", "2024-05-01T10:00:00Z");
  Put("b", "Running", "2024-05-01T10:00:00Z");
  ASSERT_TRUE(Jobs().Delete(false, {{"name", "b"}}).has_value());
  ASSERT_TRUE(Jobs().ClearTable().has_value());
  EXPECT_THAT(MustGet({}), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Stores, JobTableTest, dbtest::AllStores(), dbtest::StoreName);

// The job row as programs knew it before the creator column.
struct JobRowBeforeCreator {
  using Self = JobRowBeforeCreator;
  uint64_t ID = 0;
  std::string Name;
  std::optional<std::string> Status;
  std::optional<std::string> Labels;
  db::Model Model;
  static constexpr auto Fields() {
    return std::tuple{
        QL_FIELD(ID, "id").Column("id").PrimaryKey(), QL_FIELD(Name, "name").Column("name").Index(),
        QL_FIELD(Status, "status").Column("status"), QL_FIELD(Labels, "labels").Column("labels"),
        QL_FIELD(Model, "").NoJson().NoYaml().InlineColumns()};
  }
};

// A store without the job table, so that a test can make it as an older
// program did.
class JobTableUpgradeTest : public dbtest::StoreTest {
 protected:
  // The names of the table's indexes.
  std::vector<std::string> Indexes() {
    auto store = db::GetDB("jobs");
    EXPECT_NE(store, nullptr);
    if (store == nullptr) return {};
    const std::string sql =
        mysql() ? "SELECT DISTINCT index_name FROM information_schema.statistics WHERE "
                  "table_schema = DATABASE() AND table_name = 'resource_jobs'"
                : "SELECT name FROM sqlite_master WHERE type = 'index' AND "
                  "tbl_name = 'resource_jobs'";
    const db::ValueKind kind = db::ValueKind::kText;
    std::vector<std::string> names;
    auto read =
        store->Query(sql, {}, std::span(&kind, 1), [&](std::span<db::Value> row) -> Outcome {
          names.push_back(row[0].s);
          return {};
        });
    EXPECT_TRUE(read.has_value()) << read.error();
    return names;
  }
};

// A start on a table made before the creator column adds the column and
// the index the bound counts by, and keeps every row; the bound then counts
// the rows stamped with their creator, exactly.
TEST_P(JobTableUpgradeTest, StartAddsTheCreatorColumnAndItsIndexAndKeepsRows) {
  static const db::Table<JobRowBeforeCreator> older(
      db::TableSpec{.name = "resource_jobs", .collection = "jobs", .natural_key = {"name"}});
  ASSERT_TRUE(older.EnsureTable().has_value());
  for (const char* name : {"old-a", "old-b", "old-c"}) {
    JobRowBeforeCreator row{.Name = name, .Status = "Pending", .Labels = R"({"user":"alice"})"};
    ASSERT_TRUE(older.Insert(row).has_value()) << name;
  }

  ASSERT_TRUE(Jobs().CreateTable().has_value());
  ASSERT_TRUE(Jobs().CreateTable().has_value());  // a second start changes nothing
  EXPECT_THAT(Indexes(), ::testing::Contains("idx_resource_jobs_creator_status_deleted_at"));
  auto kept = MustGet({});
  EXPECT_THAT(Names(kept), ::testing::UnorderedElementsAre("old-a", "old-b", "old-c"));
  for (const auto& row : kept) EXPECT_FALSE(row.Creator.has_value()) << row.Name;

  // Bound 2: alice's own two, then no more; her old rows name no creator.
  for (const char* name : {"new-a", "new-b", "new-c"}) {
    DBJobInfo row = Job(name, "Pending");
    row.Creator = "alice";
    auto created = CreateJobWithinCreatorBound(row, 2);
    ASSERT_TRUE(created.has_value()) << created.error();
    EXPECT_EQ(*created, std::string_view(name) != "new-c") << name;
  }
  EXPECT_THAT(MustGet({{"name", "new-c"}}), IsEmpty());
  // Another creator, whose name differs only in case, is not held back.
  DBJobInfo other = Job("new-d", "Pending");
  other.Creator = "Alice";
  auto created = CreateJobWithinCreatorBound(other, 2);
  ASSERT_TRUE(created.has_value()) << created.error();
  EXPECT_TRUE(*created);
  // A name held by a live job is refused as Create refuses it.
  DBJobInfo again = Job("new-d", "Pending");
  again.Creator = "bob";
  auto refused = CreateJobWithinCreatorBound(again, 2);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "jobs already exist, not need to create again.");
  EXPECT_TRUE(refused.error().Is(ErrorKind::kExists));
}

INSTANTIATE_TEST_SUITE_P(Stores, JobTableUpgradeTest, dbtest::AllStores(), dbtest::StoreName);

TEST(JobRowTest, JsonHidesTheBookkeepingBlockAndKeepsPresentEmptyValues) {
  DBJobInfo job = Job("train", "");
  job.ID = 3;
  job.ResourceVersion = 0;
  job.Models = "";
  job.Restrictions = "[]";
  job.Labels = R"({"a":"<b>"})";
  job.Model.CreatedAt = At("2024-05-01T10:00:00Z");
  job.Model.DeletedAt = At("2024-05-02T10:00:00Z");
  EXPECT_EQ(db::RowString(job),
            R"({"id":3,"name":"train","resourceVersion":0,"models":"","restrictions":"[]",)"
            R"("status":"","labels":"{\"a\":\"\u003cb\u003e\"}"})");
  EXPECT_EQ(db::RowString(DBJobInfo{}), "{}");
  EXPECT_EQ(Jobs().info().name, "resource_jobs");

  auto read = v1::FromJson<std::vector<DBJobInfo>>(
      R"([{"name":"x","SCHEDULERESULT":"[]","DeletedAt":"2024-01-01T00:00:00Z","models":null}])");
  ASSERT_TRUE(read.has_value()) << read.error();
  ASSERT_EQ(read->size(), 1u);
  EXPECT_EQ((*read)[0].Name, "x");
  EXPECT_EQ((*read)[0].ScheduleResult, "[]");
  EXPECT_FALSE((*read)[0].Models.has_value());
  EXPECT_FALSE((*read)[0].Model.DeletedAt.has_value());
}

}  // namespace
}  // namespace quellith::database
