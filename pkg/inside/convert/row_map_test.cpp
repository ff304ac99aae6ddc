// The field-driven pairing of objects and rows: a field that a job and its
// row gain is stored, read back and compared with no further line, a field
// left out of the row stops the build, and a value that cannot be encoded
// fails the conversion instead of being left out.
#include "pkg/inside/convert/row_map.h"

#include <gtest/gtest.h>

#include <array>

#include "pkg/inside/convert/job_object.h"
#include "pkg/inside/convert/task_object.h"
#include "test/values.h"

namespace quellith::convert {
namespace {

using fixtures::Q;

// The job's spec with two fields more, one text and one structured value.
struct GrownSpec {
  using Self = GrownSpec;
  std::optional<v1::ResourceSets> Requests;
  std::string Model;
  std::vector<v1::Restriction> Restrictions;
  v1::Labels Tolerations;
  v1::Labels Affinity;
  std::string Priority;
  std::vector<std::string> Gates;
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(Requests, "requests"),
                      QL_FIELD(Model, "model"),
                      QL_FIELD(Restrictions, "restrictions"),
                      QL_FIELD(Tolerations, "tolerations"),
                      QL_FIELD(Affinity, "affinity"),
                      QL_FIELD(Priority, "priority"),
                      QL_FIELD(Gates, "gates")};
  }
  friend bool operator==(const GrownSpec&, const GrownSpec&) = default;
};
using GrownJob = v1::Object<"GrownJob", GrownSpec, v1::JobStatus>;

// The job's row with the same two fields more.
struct GrownRow {
  using Self = GrownRow;
  std::optional<uint64_t> ID;
  std::string Name;
  std::optional<int64_t> ResourceVersion;
  std::optional<std::string> Models;
  std::optional<std::string> Requests;
  std::optional<std::string> Restrictions;
  std::optional<std::string> Tolerations;
  std::optional<std::string> Status;
  std::optional<std::string> Reason;
  std::optional<std::string> ScheduleResult;
  std::optional<std::string> Labels;
  std::optional<std::string> Affinity;
  std::optional<std::string> Priority;
  std::optional<std::string> Gates;
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(ID, "id"),
                      QL_FIELD(Name, "name"),
                      QL_FIELD(ResourceVersion, "resourceVersion"),
                      QL_FIELD(Models, "models"),
                      QL_FIELD(Requests, "requests"),
                      QL_FIELD(Restrictions, "restrictions"),
                      QL_FIELD(Tolerations, "tolerations"),
                      QL_FIELD(Status, "status"),
                      QL_FIELD(Reason, "reason"),
                      QL_FIELD(ScheduleResult, "scheduleResult"),
                      QL_FIELD(Labels, "labels"),
                      QL_FIELD(Affinity, "affinity"),
                      QL_FIELD(Priority, "priority"),
                      QL_FIELD(Gates, "gates")};
  }
  friend bool operator==(const GrownRow&, const GrownRow&) = default;
};

// The job's own rules, unchanged: the new fields need none.
struct GrownRows : JobRows {
  using Object = GrownJob;
};

GrownJob Grown() {
  GrownJob job;
  job.ObjectMeta.Name = "train";
  job.ObjectMeta.ResourceVersion = 7;
  job.ObjectMeta.Labels = {{"team", "vision"}};
  job.Spec.Requests = v1::ResourceSets{.CPU = Q("2")};
  job.Spec.Model = "resnet";
  job.Spec.Restrictions = {v1::Restriction{.Conditions = {{"zone", "a"}}}};
  job.Status.State = "Pending";
  job.Spec.Priority = "high";
  job.Spec.Gates = {"b", "a"};
  return job;
}

TEST(RowMapTest, AFieldBothGainRoundTripsAndCounts) {
  auto row = ObjectToRow<GrownRows, GrownRow>(Grown());
  ASSERT_TRUE(row.has_value()) << row.error();
  EXPECT_EQ(row->Priority, "high");
  EXPECT_EQ(row->Gates, R"(["b","a"])");
  EXPECT_EQ(row->Models, "resnet");
  EXPECT_EQ(row->Status, "Pending");

  GrownJob back;
  auto read = RowToObject<GrownRows>(*row, back);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(back, Grown());

  // An empty new value is left out, as the job's other optional fields are.
  GrownJob plain = Grown();
  plain.Spec.Priority.clear();
  plain.Spec.Gates.clear();
  auto plain_row = ObjectToRow<GrownRows, GrownRow>(plain);
  ASSERT_TRUE(plain_row.has_value());
  EXPECT_FALSE(plain_row->Priority.has_value());
  EXPECT_FALSE(plain_row->Gates.has_value());

  // The sync comparison and the `Spec` comparison both see the new fields,
  // as values: another writer's spacing is no change.
  GrownRow spaced = *row;
  spaced.Gates = R"([ "b", "a" ])";
  EXPECT_TRUE(SameRows<GrownRows>(*row, spaced));
  EXPECT_TRUE(SameRows<GrownRows>(*row, spaced, "spec"));
  for (auto change :
       {+[](GrownRow& r) { r.Priority = "low"; }, +[](GrownRow& r) { r.Gates = R"(["a","b"])"; },
        +[](GrownRow& r) { r.Gates.reset(); }}) {
    GrownRow other = *row;
    change(other);
    EXPECT_FALSE(SameRows<GrownRows>(*row, other));
    EXPECT_FALSE(SameRows<GrownRows>(*row, other, "spec"));
  }
  // Fields outside the part asked for play no part in it.
  GrownRow running = *row;
  running.Status = "Running";
  EXPECT_FALSE(SameRows<GrownRows>(*row, running));
  EXPECT_TRUE(SameRows<GrownRows>(*row, running, "spec"));
}

TEST(RowMapTest, AStoredTextOfANewFieldThatCannotBeReadFailsTheRead) {
  auto row = ObjectToRow<GrownRows, GrownRow>(Grown());
  ASSERT_TRUE(row.has_value());
  row->Gates = "a,b";
  GrownJob back;
  auto read = RowToObject<GrownRows>(*row, back);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().rfind("convert string to lists error, ", 0), 0u) << read.error();
}

// A row that forgot the new field: the pairing refuses it when built.
struct ForgetfulRow {
  using Self = ForgetfulRow;
  std::string Name;
  static constexpr auto Fields() { return std::tuple{QL_FIELD(Name, "name")}; }
};
static_assert(!rowmap::EveryObjectFieldStored<GrownRows, ForgetfulRow>());
static_assert(rowmap::EveryObjectFieldStored<GrownRows, GrownRow>());
static_assert(rowmap::EveryObjectFieldStored<JobRows, v1::DBJobInfo>());
static_assert(rowmap::EveryObjectFieldStored<TaskRows, v1::DBTask>());

// A value whose encoding fails (as only running out of memory makes the
// codec's do).
struct Poison {
  using Self = Poison;
  std::string Text;
  static constexpr auto Fields() { return std::tuple{QL_FIELD(Text, "text")}; }
};
struct PoisonSpec {
  using Self = PoisonSpec;
  Poison Gate;
  static constexpr auto Fields() { return std::tuple{QL_FIELD(Gate, "gate")}; }
};
using PoisonObject = v1::Object<"Poisoned", PoisonSpec, v1::EmptySpec>;
struct PoisonRow {
  using Self = PoisonRow;
  std::string Name;
  std::optional<std::string> Gate;
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(Name, "name"), QL_FIELD(Gate, "gate")};
  }
};
struct PoisonRows {
  using Object = PoisonObject;
  static constexpr std::array<RowRule, 0> kRules{};
  static constexpr std::string_view kNotStored[] = {"kind", "resourceVersion", "labels", "taints"};
  static constexpr std::string_view kWriteError = "convert poisoned failed, ";
};

}  // namespace
}  // namespace quellith::convert

namespace quellith::v1 {
template <>
Result<std::string> ToJsonNoThrow<convert::Poison>(const convert::Poison&) noexcept {
  return std::unexpected(std::string("out of memory"));
}
}  // namespace quellith::v1

namespace quellith::convert {
namespace {

TEST(RowMapTest, AValueThatCannotBeEncodedFailsTheRow) {
  PoisonObject object;
  object.ObjectMeta.Name = "p";
  auto row = ObjectToRow<PoisonRows, PoisonRow>(object);
  ASSERT_FALSE(row.has_value());
  EXPECT_EQ(row.error(), "convert poisoned failed, out of memory");
}

}  // namespace
}  // namespace quellith::convert
