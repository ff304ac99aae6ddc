// The job service over both stores: create with its default state, the
// spec update and its refusal, the status update, and the sync that writes
// only changed rows.
#include "pkg/apiserver/handler/resources/jobs_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/api/v1/converters.h"
#include "pkg/apiserver/handler/resources/test_fixture.h"
#include "pkg/inside/jobs.h"
#include "util/log/log_capture.h"

namespace quellith::resources {
namespace {

using namespace testing;  // NOLINT
using ::testing::Ge;
using ::testing::Le;
using ::testing::Optional;

class JobsServerTest : public ResourceStoreTest {
 protected:
  JobsAPIServer jobs_;
};

TEST_P(JobsServerTest, CreateKeepsAGivenStateDefaultsToPendingAndStampsAVersion) {
  EXPECT_EQ(Err(jobs_.Create(nullptr)), "job is nil.");

  v1::Job running = Job("running");
  running.Status.State = "Running";
  running.ObjectMeta.ResourceVersion = 7;
  const v1::Job plain = Job("plain");
  const int64_t before = NewResourceVersion();
  EXPECT_TRUE(Ok(jobs_.Create(&running)));
  EXPECT_TRUE(Ok(jobs_.Create(&plain)));
  const int64_t after = NewResourceVersion();

  const database::DBJobInfo stored_running = StoredJob("running");
  EXPECT_EQ(stored_running.Status, "Running");
  EXPECT_THAT(stored_running.ResourceVersion, Optional(::testing::AllOf(Ge(before), Le(after))));
  EXPECT_EQ(StoredJob("plain").Status, "Pending");
  EXPECT_EQ(StoredJob("plain").Requests, R"({"cpu":"1","memory":"1Gi"})");

  EXPECT_EQ(Err(jobs_.Create(&plain)), "jobs already exist, not need to create again.");
}

TEST_P(JobsServerTest, UpdateIsRefusedWhileRequestsAndRestrictionsAreUnchanged) {
  v1::Job stored = Job("train", "1", "1Gi");
  stored.Status.State = "Running";
  Ok(jobs_.Create(&stored));
  v1::Job bare = Job("bare");
  bare.Spec.Requests.reset();
  bare.Spec.Restrictions.clear();
  Ok(jobs_.Create(&bare));
  const database::DBJobInfo before = StoredJob("train");

  struct Case {
    const char* what;
    v1::Job job;
  };
  std::vector<Case> cases;
  {
    v1::Job job = Job("train", "1", "1Gi");
    job.Spec.Model = "bert";
    job.Spec.Tolerations = {{"gpu", "true"}};
    cases.push_back({"only the model and tolerations changed", job});
  }
  cases.push_back({"the same amounts in other notations", Job("train", "1000m", "1024Mi")});
  cases.push_back({"memory in plain bytes", Job("train", "1", "1073741824")});
  {
    v1::Job job = Job("bare");
    job.Spec.Requests.reset();
    job.Spec.Restrictions.clear();
    cases.push_back({"neither requests nor restrictions, as stored", job});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Err(jobs_.Update(c.job)), "job's spec is not change, not need to update.");
  }
  EXPECT_EQ(StoredJob("train"), before);

  EXPECT_EQ(Err(jobs_.Update(Job("missing"))), "not found job=missing info in database.");
}

TEST_P(JobsServerTest, AnAcceptedUpdateWritesTheSpecAsPendingWithANewVersion) {
  v1::Job stored = Job("train", "1", "1Gi");
  stored.Status.State = "Running";
  stored.Status.ScheduleResult = {v1::ScheduleInfo{.TaskName = "train-0", .IP = "10.0.0.1"}};
  stored.Spec.Tolerations = {{"gpu", "true"}};
  Ok(jobs_.Create(&stored));
  const database::DBJobInfo before = StoredJob("train");

  v1::Job more = Job("train", "2", "1Gi");
  more.Spec.Model = "bert";
  more.Spec.Restrictions = {v1::Restriction{.Conditions = {{"zone", "b"}}}};
  const int64_t now = NewResourceVersion();
  EXPECT_TRUE(Ok(jobs_.Update(more)));

  const database::DBJobInfo after = StoredJob("train");
  EXPECT_EQ(after.Status, "Pending");
  EXPECT_EQ(after.Reason, "UpdateByAPI");
  EXPECT_THAT(after.ResourceVersion, Optional(Ge(now)));
  EXPECT_EQ(after.Requests, R"({"cpu":"2","memory":"1Gi"})");
  EXPECT_EQ(after.Restrictions, R"([{"conditions":{"zone":"b"}}])");
  // What the update does not carry keeps its stored value.
  EXPECT_EQ(after.Models, before.Models);
  EXPECT_EQ(after.Tolerations, before.Tolerations);
  EXPECT_EQ(after.ScheduleResult, before.ScheduleResult);

  // Restrictions alone changed, and then taken away.
  v1::Job no_zone = Job("train", "2", "1Gi");
  no_zone.Spec.Restrictions.clear();
  EXPECT_TRUE(Ok(jobs_.Update(no_zone)));
  EXPECT_EQ(StoredJob("train").Restrictions, "[]");
  EXPECT_EQ(Err(jobs_.Update(no_zone)), "job's spec is not change, not need to update.");

  // A job without requests keeps the stored ones.
  v1::Job no_requests = Job("train");
  no_requests.Spec.Requests.reset();
  EXPECT_TRUE(Ok(jobs_.Update(no_requests)));
  EXPECT_EQ(StoredJob("train").Requests, R"({"cpu":"2","memory":"1Gi"})");
}

TEST_P(JobsServerTest, UpdateStatusWritesStateReasonAndAScheduleResultWhenThereIsOne) {
  v1::Job stored = Job("train");
  Ok(jobs_.Create(&stored));

  const v1::JobStatus placed{
      .State = "Running",
      .Reason = "",
      .ScheduleResult = {v1::ScheduleInfo{.TaskName = "train-0", .IP = "10.0.0.1"}}};
  const int64_t now = NewResourceVersion();
  EXPECT_TRUE(Ok(jobs_.UpdateStatus("train", placed)));
  database::DBJobInfo row = StoredJob("train");
  EXPECT_EQ(row.Status, "Running");
  EXPECT_EQ(row.Reason, "");
  EXPECT_EQ(row.ScheduleResult, R"([{"taskName":"train-0","ip":"10.0.0.1"}])");
  EXPECT_THAT(row.ResourceVersion, Optional(Ge(now)));
  EXPECT_EQ(row.Requests, R"({"cpu":"1","memory":"1Gi"})");

  // Without a schedule result the stored one stays.
  const v1::JobStatus failed{.State = "ScheduleFailed", .Reason = "no node fits"};
  Ok(jobs_.UpdateStatus("train", failed));
  row = StoredJob("train");
  EXPECT_EQ(row.Status, "ScheduleFailed");
  EXPECT_EQ(row.Reason, "no node fits");
  EXPECT_EQ(row.ScheduleResult, R"([{"taskName":"train-0","ip":"10.0.0.1"}])");

  EXPECT_EQ(Err(jobs_.UpdateStatus("missing", failed)), "not found job=missing info in database.");
}

TEST_P(JobsServerTest, SyncWritesOnlyNewRowsAndRowsWhoseComparedFieldsDiffer) {
  v1::Job same = Job("same");
  v1::Job changed = Job("changed");
  Ok(jobs_.Create(&same));
  Ok(jobs_.Create(&changed));
  const database::DBJobInfo same_before = StoredJob("same");

  // Equal in the compared fields: other models, labels and version, the
  // requests in another notation.
  database::DBJobInfo same_row = same_before;
  same_row.ID = 12345;
  same_row.Models = "bert";
  same_row.Labels = R"({"team":"x"})";
  same_row.ResourceVersion = 1;
  same_row.Requests = R"({"memory":"1024Mi","cpu":"1000m"})";
  database::DBJobInfo changed_row = StoredJob("changed");
  changed_row.Status = "Running";
  changed_row.Models = "bert";
  database::DBJobInfo new_row = *inside::ConvertJob2DBResource(Job("new"));
  new_row.Status = "Pending";

  EXPECT_TRUE(Ok(jobs_.Sync({same_row, changed_row, new_row})));
  EXPECT_EQ(StoredJob("same"), same_before);
  EXPECT_EQ(StoredJob("changed").Status, "Running");
  EXPECT_EQ(StoredJob("changed").Models, "bert");
  EXPECT_EQ(StoredJob("new").Requests, new_row.Requests);

  // A sync of rows equal to the stored ones writes nothing.
  const auto all = dbtest::MustGetRows(database::Jobs(), {});
  EXPECT_TRUE(Ok(jobs_.Sync(all)));
  EXPECT_EQ(dbtest::MustGetRows(database::Jobs(), {}), all);
}

// A sync's cost follows the rows it brings, not the rows the table keeps:
// the stored rows it compares with are those of the posted names only.
TEST_P(JobsServerTest, SyncReadsOnlyTheStoredRowsOfThePostedNames) {
  for (const char* name : {"kept-1", "kept-2", "posted"}) {
    v1::Job job = Job(name);
    Ok(jobs_.Create(&job));
  }
  database::DBJobInfo posted = StoredJob("posted");
  posted.Status = "Running";
  std::string statements;
  {
    log::LogCapture logs(10);
    EXPECT_TRUE(Ok(jobs_.Sync({posted})));
    statements = logs.Text();
  }
  EXPECT_EQ(StoredJob("posted").Status, "Running");
  std::vector<std::string> reads;
  for (size_t at = statements.find("SELECT"); at != std::string::npos;
       at = statements.find("SELECT", at + 1))
    reads.push_back(statements.substr(at, statements.find('\n', at) - at));
  ASSERT_FALSE(reads.empty()) << statements;
  for (const auto& read : reads) {
    EXPECT_THAT(read, ::testing::HasSubstr("posted"));
    EXPECT_THAT(read, ::testing::Not(::testing::HasSubstr("kept")));
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, JobsServerTest, dbtest::AllStores(), dbtest::StoreName);

}  // namespace
}  // namespace quellith::resources
