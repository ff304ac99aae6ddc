// The job comparisons: which differences make a job changed.
#include "pkg/apiserver/handler/resources/job_compare.h"

#include <gtest/gtest.h>

#include <functional>

namespace quellith::resources {
namespace {

database::DBJobInfo Row() {
  database::DBJobInfo row;
  row.Name = "train";
  row.Models = "resnet";
  row.Requests = R"({"cpu":"1","memory":"1Gi"})";
  row.Restrictions = R"([{"conditions":{"zone":"a"}}])";
  row.Status = "Running";
  row.Reason = "";
  row.ScheduleResult = R"([{"taskName":"train-0","ip":"10.0.0.1"}])";
  return row;
}

TEST(JobCompareTest, RowsDifferOnlyInNameRequestsRestrictionsStatusReasonAndSchedule) {
  const struct {
    const char* what;
    std::function<void(database::DBJobInfo&)> change;
    bool equal;
  } cases[] = {
      {"nothing", [](auto&) {}, true},
      {"models, labels, tolerations, affinity, version",
       [](auto& r) {
         r.Models = "bert";
         r.Labels = R"({"a":"b"})";
         r.Tolerations = R"({"gpu":"true"})";
         r.Affinity = R"({"x":"y"})";
         r.ResourceVersion = 9;
         r.ID = 4;
       },
       true},
      {"requests in other notations and key order",
       [](auto& r) { r.Requests = R"({"memory":"1073741824","cpu":"1000m"})"; }, true},
      {"blanks in a text", [](auto& r) { r.Restrictions = R"([ {"conditions": {"zone":"a"}} ])"; },
       true},
      {"absent reason", [](auto& r) { r.Reason.reset(); }, true},
      {"name", [](auto& r) { r.Name = "other"; }, false},
      {"status", [](auto& r) { r.Status = "Pending"; }, false},
      {"reason", [](auto& r) { r.Reason = "why"; }, false},
      {"cpu amount", [](auto& r) { r.Requests = R"({"cpu":"2","memory":"1Gi"})"; }, false},
      {"a device more",
       [](auto& r) {
         r.Requests = R"({"cpu":"1","memory":"1Gi","devices":[{"type":"gpu","factory":"x"}]})";
       },
       false},
      {"restriction value", [](auto& r) { r.Restrictions = R"([{"conditions":{"zone":"b"}}])"; },
       false},
      {"no restrictions", [](auto& r) { r.Restrictions.reset(); }, false},
      {"schedule host", [](auto& r) { r.ScheduleResult = R"([{"taskName":"train-0","ip":"x"}])"; },
       false},
      {"no schedule", [](auto& r) { r.ScheduleResult.reset(); }, false},
      {"unreadable requests", [](auto& r) { r.Requests = "{cpu"; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    database::DBJobInfo posted = Row();
    c.change(posted);
    EXPECT_EQ(isEqualOfJob(posted, Row()), c.equal);
    EXPECT_EQ(isEqualOfJob(Row(), posted), c.equal);
  }
}

TEST(JobCompareTest, EmptyAndAbsentTextsAreTheSameNothing) {
  database::DBJobInfo absent;
  absent.Name = "train";
  for (const char* empty_list : {"", "[]", "null"}) {
    SCOPED_TRACE(empty_list);
    database::DBJobInfo empty = absent;
    empty.Restrictions = empty_list;
    empty.ScheduleResult = empty_list;
    empty.Status = "";
    EXPECT_TRUE(isEqualOfJob(empty, absent));
  }
  // The same unreadable text on both sides compares as text.
  database::DBJobInfo odd = absent;
  odd.Requests = "{cpu";
  EXPECT_TRUE(isEqualOfJob(odd, odd));
}

TEST(JobCompareTest, TheSpecOfAJobAgainstItsStoredRow) {
  v1::Job job;
  job.ObjectMeta.Name = "train";
  job.Spec.Model = "bert";  // plays no part
  auto cpu = v1::Quantity::Parse("1");
  auto memory = v1::Quantity::Parse("1024Mi");
  ASSERT_TRUE(cpu && memory);
  job.Spec.Requests = v1::ResourceSets{.CPU = *cpu, .Memory = *memory};
  job.Spec.Restrictions = {v1::Restriction{.Conditions = {{"zone", "a"}}}};
  EXPECT_TRUE(isEqualOfJobSpec(job, Row()));

  v1::Job other = job;
  other.Spec.Restrictions.clear();
  EXPECT_FALSE(isEqualOfJobSpec(other, Row()));
  other = job;
  other.Spec.Requests.reset();
  EXPECT_FALSE(isEqualOfJobSpec(other, Row()));

  // No requests and no restrictions equal a row without them.
  v1::Job bare;
  database::DBJobInfo bare_row;
  EXPECT_TRUE(isEqualOfJobSpec(bare, bare_row));
  bare_row.Restrictions = "[]";
  EXPECT_TRUE(isEqualOfJobSpec(bare, bare_row));
}

}  // namespace
}  // namespace quellith::resources
