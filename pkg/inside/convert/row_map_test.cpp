// The field-driven pairing of objects and rows: a field that a job and its
// row gain is stored, read back and compared with no further line, a field
// left out of the row stops the build, and a value that cannot be encoded
// fails the conversion instead of being left out; the same for a plain
// record whose row keeps a sub-record's fields as columns.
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

  // An update of the job's `Spec` writes the new fields as well, empty ones too,
  // and nothing of the other parts or of the fields a sync does not compare.
  auto spec_row = ComparedPartToRow<GrownRows, GrownRow>(plain, "spec", EmptyValues::kWritten);
  ASSERT_TRUE(spec_row.has_value()) << spec_row.error();
  EXPECT_EQ(*spec_row, (GrownRow{.Requests = R"({"cpu":"2"})",
                                 .Restrictions = R"([{"conditions":{"zone":"a"}}])",
                                 .Priority = "",
                                 .Gates = "[]"}));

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

// A plain record (no kind, metadata, spec or status) whose row keeps the
// fields of a sub-record as columns of their own, as a device's row does,
// with a field planted in the sub-record.
struct Maker {
  using Self = Maker;
  std::optional<std::string> Factory;
  std::optional<std::string> Product;
  std::optional<std::string> Country;
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(Factory, "factory"), QL_FIELD(Product, "product"),
                      QL_FIELD(Country, "country")};
  }
  friend bool operator==(const Maker&, const Maker&) = default;
};
struct Gadget {
  using Self = Gadget;
  std::string Name;
  std::optional<Maker> Made;
  std::vector<std::string> Tags;
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(Name, "name"), QL_FIELD(Made, "made"), QL_FIELD(Tags, "tags")};
  }
  friend bool operator==(const Gadget&, const Gadget&) = default;
};
struct GadgetRow {
  using Self = GadgetRow;
  std::optional<std::string> Tags;
  std::optional<std::string> Name;
  std::optional<std::string> Factory;
  std::optional<std::string> Product;
  std::optional<std::string> Country;
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(Tags, "tags"), QL_FIELD(Name, "name"), QL_FIELD(Factory, "factory"),
                      QL_FIELD(Product, "product"), QL_FIELD(Country, "country")};
  }
  friend bool operator==(const GadgetRow&, const GadgetRow&) = default;
};
struct GadgetRows {
  using Object = Gadget;
  static constexpr std::array<RowRule, 0> kRules{};
  static constexpr std::array<std::string_view, 0> kNotStored{};
  static constexpr std::string_view kWriteError = "convert gadget failed, ";
};
// The same row without the planted column.
struct GadgetRowWithoutCountry {
  using Self = GadgetRowWithoutCountry;
  std::optional<std::string> Name;
  std::optional<std::string> Factory;
  std::optional<std::string> Product;
  std::optional<std::string> Tags;
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(Name, "name"), QL_FIELD(Factory, "factory"),
                      QL_FIELD(Product, "product"), QL_FIELD(Tags, "tags")};
  }
};
static_assert(rowmap::EveryObjectFieldStored<GadgetRows, GadgetRow>());
static_assert(!rowmap::EveryObjectFieldStored<GadgetRows, GadgetRowWithoutCountry>());

TEST(RowMapTest, FieldsOfAPlainRecordAndOfItsSubRecordRoundTrip) {
  const Gadget gadget{
      .Name = "lamp", .Made = Maker{.Product = "L1", .Country = "NO"}, .Tags = {"desk"}};
  auto row = ObjectToRow<GadgetRows, GadgetRow>(gadget);
  ASSERT_TRUE(row.has_value()) << row.error();
  EXPECT_EQ(*row,
            (GadgetRow{.Tags = R"(["desk"])", .Name = "lamp", .Product = "L1", .Country = "NO"}));
  Gadget back;
  ASSERT_TRUE(RowToObject<GadgetRows>(*row, back).has_value());
  EXPECT_EQ(back, gadget);

  // No sub-record gives no columns; one column of it makes the record.
  auto bare = ObjectToRow<GadgetRows, GadgetRow>(Gadget{.Name = "lamp"});
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(*bare, GadgetRow{.Name = "lamp"});
  Gadget made;
  ASSERT_TRUE(RowToObject<GadgetRows>(GadgetRow{.Country = "SE"}, made).has_value());
  EXPECT_EQ(made.Made, Maker{.Country = "SE"});

  // Texts are read in the record's field order, whatever the row's.
  Gadget unread;
  auto read = RowToObject<GadgetRows>(GadgetRow{.Tags = "x", .Name = "lamp"}, unread);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(unread.Name, "lamp");
}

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
