// Jobs to rows and back: the exact row texts, the edge cases of empty and
// absent values, unreadable stored texts, and a soft-deleted job listed as
// "Deleting" after a trip through either store.
#include "pkg/inside/jobs.h"
#include "util/log/log_capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "pkg/api/v1/json.h"
#include "test/db/db_fixture.h"
#include "test/values.h"

namespace quellith::inside {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

using fixtures::At;
using fixtures::Q;

v1::Job FullJob() {
  v1::Job job;
  job.TypeMeta.Kind = "Job";
  job.ObjectMeta.Name = "train";
  job.ObjectMeta.ResourceVersion = 1714557600000;
  job.ObjectMeta.Labels = {{"team", "vision"}, {"app", "<resnet>"}};
  job.Spec.Requests =
      v1::ResourceSets{.CPU = Q("2"),
                       .Memory = Q("4Gi"),
                       .Devices = {{.Type = "GPU", .Factory = "acme", .Core = Q("500m")}}};
  job.Spec.Model = "resnet50";
  job.Spec.Restrictions = {v1::Restriction{.Conditions = {{"zone", "a"}}}};
  job.Spec.Tolerations = {{"gpu", "true"}};
  job.Spec.Affinity = {{"affinity.scheduling.duzed-quellith.io/required-local-node", "true"}};
  job.Status.State = "Running";
  job.Status.Reason = "placed";
  job.Status.ScheduleResult = {v1::ScheduleInfo{
      .TaskName = "train-0", .IP = "10.0.0.1", .Resources = v1::ResourceSets{.CPU = Q("2")}}};
  return job;
}

TEST(JobConvertTest, AFullJobGivesTheRowTexts) {
  const database::DBJobInfo row = *ConvertJob2DBResource(FullJob());
  EXPECT_EQ(row.ID, 0u);
  EXPECT_EQ(row.Model, v1::Model{});
  EXPECT_EQ(
      v1::ToJson(row),
      R"({"name":"train","resourceVersion":1714557600000,"models":"resnet50",)"
      R"("requests":"{\"cpu\":\"2\",\"memory\":\"4Gi\",\"devices\":[{\"type\":\"GPU\",\"factory\":\"acme\",\"core\":\"500m\"}]}",)"
      R"("restrictions":"[{\"conditions\":{\"zone\":\"a\"}}]",)"
      R"("tolerations":"{\"gpu\":\"true\"}","status":"Running","reason":"placed",)"
      R"("scheduleResult":"[{\"taskName\":\"train-0\",\"ip\":\"10.0.0.1\",\"resources\":{\"cpu\":\"2\"}}]",)"
      R"("labels":"{\"app\":\"\\u003cresnet\\u003e\",\"team\":\"vision\"}",)"
      R"("affinity":"{\"affinity.scheduling.duzed-quellith.io/required-local-node\":\"true\"}"})");
  // The stored texts are the ones readers of the columns expect.
  EXPECT_EQ(row.Labels, R"({"app":"\u003cresnet\u003e","team":"vision"})");

  auto back = ConvertDBJob2JobObject(row);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, FullJob());
}

TEST(JobConvertTest, EmptyAndAbsentValues) {
  // A bare job: name, version, model and state are present even when empty
  // or 0; nothing else is.
  v1::Job bare;
  bare.ObjectMeta.Name = "bare";
  const database::DBJobInfo row = *ConvertJob2DBResource(bare);
  EXPECT_EQ(v1::ToJson(row), R"({"name":"bare","resourceVersion":0,"models":"","status":""})");
  EXPECT_FALSE(row.Labels.has_value());
  EXPECT_EQ(row.Status, std::optional<std::string>(""));
  auto back = ConvertDBJob2JobObject(row);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(v1::ToJson(*back),
            R"({"kind":"Job","metadata":{"name":"bare"},"spec":{},"status":{}})");

  // Empty lists and maps of the API record carry nothing, so they are not
  // stored; the requests record is present even when it holds nothing.
  v1::Job empty = bare;
  empty.Spec.Requests = v1::ResourceSets{};
  EXPECT_EQ(v1::ToJson(*ConvertJob2DBResource(empty)),
            R"({"name":"bare","resourceVersion":0,"models":"","requests":"{}","status":""})");

  // Stored empty lists and maps read back as empty ones, absent ones as none.
  struct Case {
    const char* what;
    database::DBJobInfo row;
    const char* job;
  };
  const auto with = [](auto member, const char* text) {
    database::DBJobInfo r;
    r.Name = "j";
    r.*member = text;
    return r;
  };
  const std::vector<Case> cases = {
      {"restrictions []", with(&database::DBJobInfo::Restrictions, "[]"),
       R"({"kind":"Job","metadata":{"name":"j"},"spec":{},"status":{}})"},
      {"tolerations {}", with(&database::DBJobInfo::Tolerations, "{}"),
       R"({"kind":"Job","metadata":{"name":"j"},"spec":{},"status":{}})"},
      {"labels null", with(&database::DBJobInfo::Labels, "null"),
       R"({"kind":"Job","metadata":{"name":"j"},"spec":{},"status":{}})"},
      {"schedule result []", with(&database::DBJobInfo::ScheduleResult, "[]"),
       R"({"kind":"Job","metadata":{"name":"j"},"spec":{},"status":{}})"},
      {"requests {}", with(&database::DBJobInfo::Requests, "{}"),
       R"({"kind":"Job","metadata":{"name":"j"},"spec":{"requests":{}},"status":{}})"},
      {"models empty", with(&database::DBJobInfo::Models, ""),
       R"({"kind":"Job","metadata":{"name":"j"},"spec":{},"status":{}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto job = ConvertDBJob2JobObject(c.row);
    ASSERT_TRUE(job.has_value()) << job.error();
    EXPECT_EQ(v1::ToJson(*job), c.job);
  }
  auto restrictions = ConvertDBJob2JobObject(with(&database::DBJobInfo::Restrictions, "[]"));
  ASSERT_TRUE(restrictions.has_value());
  EXPECT_THAT(restrictions->Spec.Restrictions, IsEmpty());

  // Absent in, absent out.
  auto no_row = ConvertJob2DBResource(static_cast<const v1::Job*>(nullptr));
  ASSERT_TRUE(no_row.has_value());
  EXPECT_EQ(*no_row, std::nullopt);
  auto none = ConvertDBJob2JobObject(static_cast<const database::DBJobInfo*>(nullptr));
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(*none, std::nullopt);
}

TEST(JobConvertTest, ASoftDeletedRowIsShownAsDeleting) {
  database::DBJobInfo row = *ConvertJob2DBResource(FullJob());
  row.ID = 5;
  row.Model.CreatedAt = At("2024-05-01T10:00:00Z");
  row.Model.UpdatedAt = At("2024-05-01T10:30:00.25Z");
  auto live = ConvertDBJob2JobObject(row);
  ASSERT_TRUE(live.has_value()) << live.error();
  EXPECT_EQ(live->Status.State, "Running");
  ASSERT_TRUE(live->Status.Timestamp.has_value());
  EXPECT_EQ(v1::ToJson(*live->Status.Timestamp),
            R"({"createdTime":"2024-05-01T10:00:00Z","updatedTime":"2024-05-01T10:30:00.25Z"})");

  row.Model.DeletedAt = At("2024-05-02T08:00:00Z");
  auto deleted = ConvertDBJob2JobObject(row);
  ASSERT_TRUE(deleted.has_value()) << deleted.error();
  EXPECT_THAT(
      v1::ToJson(*deleted),
      EndsWith(
          R"("status":{"state":"Deleting","reason":"placed",)"
          R"("scheduleResult":[{"taskName":"train-0","ip":"10.0.0.1","resources":{"cpu":"2"}}],)"
          R"("timestamp":{"createdTime":"2024-05-01T10:00:00Z",)"
          R"("updatedTime":"2024-05-01T10:30:00.25Z",)"
          R"("deleteTime":"2024-05-02T08:00:00Z"}}})"));
  // The row itself carries no times in its JSON.
  EXPECT_THAT(v1::ToJson(row), Not(HasSubstr("2024-05")));
  EXPECT_THAT(v1::ToJson(row), StartsWith(R"({"id":5,"name":"train",)"));
}

TEST(JobConvertTest, UnreadableStoredTexts) {
  // Labels that cannot be read are logged and left out; the job is listed.
  database::DBJobInfo row = *ConvertJob2DBResource(FullJob());
  row.Labels = "team=vision";
  {
    log::LogCapture logs;
    auto job = ConvertDBJob2JobObject(row);
    ASSERT_TRUE(job.has_value()) << job.error();
    EXPECT_THAT(job->ObjectMeta.Labels, IsEmpty());
    EXPECT_EQ(job->Spec.Model, "resnet50");
    EXPECT_THAT(logs.Text(), HasSubstr("convert db_job's labels error, convert labels string to "
                                       "map failed, "));
  }

  // Any other unreadable text fails the conversion with its reader's message;
  // a present empty text is no JSON either.
  struct Case {
    std::optional<std::string> database::DBJobInfo::*member;
    const char* text;
    const char* error;
  };
  const std::vector<Case> cases = {
      {&database::DBJobInfo::Requests, "cpu=2", "convert string to resources failed, "},
      {&database::DBJobInfo::Requests, "", "convert string to resources failed, "},
      {&database::DBJobInfo::Requests, R"({"cpu":"two"})", "convert string to resources failed, "},
      {&database::DBJobInfo::Restrictions, "{}", "convert string to restriction failed, "},
      {&database::DBJobInfo::Tolerations, "", "convert string to restriction failed, "},
      {&database::DBJobInfo::Affinity, "[1]", "convert labels string to map failed, "},
      {&database::DBJobInfo::ScheduleResult, "", "convert string to scheduleResult info failed, "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    database::DBJobInfo bad = *ConvertJob2DBResource(FullJob());
    bad.*c.member = c.text;
    auto job = ConvertDBJob2JobObject(bad);
    ASSERT_FALSE(job.has_value());
    EXPECT_THAT(job.error(), StartsWith(c.error));
  }

  // The first failure in reading order is the one reported.
  database::DBJobInfo two = *ConvertJob2DBResource(FullJob());
  two.Affinity = "x";
  two.Requests = "y";
  auto job = ConvertDBJob2JobObject(two);
  ASSERT_FALSE(job.has_value());
  EXPECT_THAT(job.error(), StartsWith("convert string to resources failed, "));
}

// Through a real store: the store fills id and times, the row's JSON stays
// without them, and the listing shows a soft-deleted job as "Deleting".
class JobStoreConvertTest : public dbtest::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (HasFatalFailure()) return;
    auto made = database::Jobs().CreateTable();
    ASSERT_TRUE(made.has_value()) << made.error();
  }
};

TEST_P(JobStoreConvertTest, CreateDeleteAndListAgain) {
  database::DBJobInfo row = *ConvertJob2DBResource(FullJob());
  ASSERT_TRUE(database::Jobs().Create(row).has_value());
  ASSERT_TRUE(database::Jobs().Delete(false, {{"name", "train"}}).has_value());
  v1::Job pending = FullJob();
  pending.Status = v1::JobStatus{.State = "Pending"};
  database::DBJobInfo again = *ConvertJob2DBResource(pending);
  ASSERT_TRUE(database::Jobs().Create(again).has_value());

  auto rows = database::Jobs().Get({});
  ASSERT_TRUE(rows.has_value()) << rows.error();
  ASSERT_EQ(rows->size(), 2u);
  std::vector<v1::Job> jobs;
  for (const auto& r : *rows) {
    auto job = ConvertDBJob2JobObject(r);
    ASSERT_TRUE(job.has_value()) << job.error();
    jobs.push_back(*job);
  }
  EXPECT_EQ(jobs[0].Status.State, "Pending");
  EXPECT_EQ(jobs[1].Status.State, "Deleting");
  EXPECT_EQ(jobs[1].Status.Reason, "placed");
  ASSERT_TRUE(jobs[0].Status.Timestamp.has_value());
  ASSERT_TRUE(jobs[1].Status.Timestamp.has_value());
  EXPECT_FALSE(jobs[0].Status.Timestamp->DeleteTime.has_value());
  ASSERT_TRUE(jobs[1].Status.Timestamp->DeleteTime.has_value());
  EXPECT_GE(*jobs[1].Status.Timestamp->DeleteTime, *jobs[1].Status.Timestamp->CreatedTime);
  ASSERT_TRUE(jobs[1].Status.Timestamp->UpdatedTime.has_value());

  // Apart from state and times, what was stored comes back unchanged.
  v1::Job first = jobs[1];
  first.Status.State = "Running";
  first.Status.Timestamp.reset();
  EXPECT_EQ(first, FullJob());
  // Rows listed for other servers carry no times.
  EXPECT_THAT(v1::ToJson((*rows)[1]), Not(HasSubstr("Deleted")));
  EXPECT_EQ(v1::ToJson((*rows)[1]), [&] {
    database::DBJobInfo plain = (*rows)[1];
    plain.Model = {};
    return v1::ToJson(plain);
  }());
}

INSTANTIATE_TEST_SUITE_P(Stores, JobStoreConvertTest, dbtest::AllStores(), dbtest::StoreName);

}  // namespace
}  // namespace quellith::inside
