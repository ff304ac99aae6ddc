#include "pkg/api/v1/resource_int.h"

#include <gtest/gtest.h>

#include <limits>

#include "pkg/api/v1/converters.h"
#include "test/assert_ok.h"
#include "test/values.h"

namespace quellith::v1 {
namespace {

using fixtures::IsOk;
using fixtures::Q;

TEST(ConvertQuantity2Int64, ConvertsByKindWhateverTheNotation) {
  struct Case {
    ResourceKind kind;
    const char* text;  // nullptr: no quantity
    int64_t want;
  };
  const Case cases[] = {
      {ResourceKind::kMemory, "1Gi", 1073741824},
      {ResourceKind::kMemory, "500M", 500000000},
      {ResourceKind::kMemory, "200Mi", 209715200},
      {ResourceKind::kStorage, "1G", 1000000000},
      {ResourceKind::kDeviceMemory, "1025", 1025},
      {ResourceKind::kMemory, "1500m", 2},  // a fraction of a byte rounds up
      {ResourceKind::kCPU, "250m", 250},
      {ResourceKind::kCPU, "2", 2000},
      {ResourceKind::kCPU, "1.5", 1500},
      {ResourceKind::kCPU, "1e3", 1000000},
      {ResourceKind::kCPU, "1Ki", 1024000},
      {ResourceKind::kCPU, "1u", 1},  // a fraction of a milli-core rounds up
      {ResourceKind::kDeviceCore, "1", 1000},
      {ResourceKind::kCPU, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "none");
    auto got = ConvertQuantity2Int64(c.kind, c.text ? std::optional(Q(c.text)) : std::nullopt);
    ASSERT_TRUE(IsOk(got));
    EXPECT_EQ(*got, c.want);
  }

  // 10P of CPU is 1e19 milli-cores: refused, not clamped. The same
  // amount of memory fits in bytes.
  auto too_large = ConvertQuantity2Int64(ResourceKind::kCPU, Q("10P"));
  ASSERT_FALSE(too_large.has_value());
  EXPECT_EQ(too_large.error().rfind("convert quantity 10P to integer failed, ", 0), 0u)
      << too_large.error();
  EXPECT_TRUE(IsOk(ConvertQuantity2Int64(ResourceKind::kMemory, Q("7Ei"))));
}

TEST(ResourceSetsInt, ConvertsBothWaysAndKeepsTheLaterDeviceEntry) {
  ResourceSets sets;
  sets.CPU = Q("1500m");
  sets.Memory = Q("1Gi");
  sets.Devices = {
      DeviceInfo{"GPU", "NVIDIA", Q("1"), Q("8Gi")},
      DeviceInfo{"GPU", "NVIDIA", Q("2"), Q("1025")},
      DeviceInfo{"npu", "", Q("500m"), std::nullopt},
  };
  auto ints = ConvertResourceSet2Int(sets);
  ASSERT_TRUE(IsOk(ints));
  ASSERT_TRUE(ints->has_value());
  const ResourceSetsInt want{
      .CPU = 1500,
      .Memory = 1073741824,
      .Storage = 0,
      .Devices = {{"gpu/nvidia", DeviceInt{2000, 1025}}, {"npu", DeviceInt{500, 0}}},
  };
  EXPECT_EQ(**ints, want);

  // Back to text: 1500 milli-cores prints as 1500m, 1 GiB as 1Gi, 1025
  // bytes as 1025; read back, each amount is unchanged.
  const ResourceSets text = ConvertResourceInt2Sets(*ints);
  EXPECT_EQ(
      String(text),
      R"({"cpu":"1500m","memory":"1Gi","devices":[{"type":"gpu","factory":"nvidia",)"
      R"("core":"2","deviceMemory":"1025"},{"type":"npu","core":"500m","deviceMemory":"0"}]})");
  auto read_back = ConvertString2Resource(String(text));
  ASSERT_TRUE(IsOk(read_back));
  auto again = ConvertResourceSet2Int(*read_back);
  ASSERT_TRUE(IsOk(again));
  EXPECT_EQ(**again, want);

  EXPECT_EQ(ConvertResourceInt2Sets(ResourceSetsInt{.CPU = 2000}).CPU->String(), "2");

  // The all-zero set keeps CPU and memory, and has neither storage nor devices.
  EXPECT_EQ(String(ConvertResourceInt2Sets(ResourceSetsInt{})), R"({"cpu":"0","memory":"0"})");
  EXPECT_EQ(ConvertResourceInt2Sets(std::nullopt), ResourceSets{});
  auto none = ConvertResourceSet2Int(std::nullopt);
  ASSERT_TRUE(IsOk(none));
  EXPECT_FALSE(none->has_value());

  sets.Devices.push_back(DeviceInfo{"gpu", "x", Q("10P"), std::nullopt});
  EXPECT_FALSE(ConvertResourceSet2Int(sets).has_value());
}

TEST(ResourceSetsInt, SumsSaturateAndDifferencesStopAtZero) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  const ResourceSetsInt a{
      .CPU = kMax - 1, .Memory = 100, .Storage = 5, .Devices = {{"gpu/x", DeviceInt{1000, 10}}}};
  const ResourceSetsInt b{.CPU = 10,
                          .Memory = 300,
                          .Storage = 0,
                          .Devices = {{"gpu/x", DeviceInt{3000, 5}}, {"npu", DeviceInt{1, 1}}}};
  const ResourceSetsInt sum = AddResourceSetsInt(a, b);
  EXPECT_EQ(sum.CPU, kMax);
  EXPECT_EQ(sum.Memory, 400);
  EXPECT_EQ(sum.Devices.at("gpu/x"), (DeviceInt{4000, 15}));
  EXPECT_EQ(sum.Devices.at("npu"), (DeviceInt{1, 1}));

  const ResourceSetsInt difference = SubResourceSetsInt(a, b);
  EXPECT_EQ(difference.CPU, kMax - 11);
  EXPECT_EQ(difference.Memory, 0);
  EXPECT_EQ(difference.Storage, 5);
  EXPECT_EQ(difference.Devices.at("gpu/x"), (DeviceInt{0, 5}));
  EXPECT_EQ(difference.Devices.count("npu"), 0u);
  EXPECT_EQ(SubResourceSetsInt(ResourceSetsInt{.CPU = 0}, ResourceSetsInt{.CPU = -kMax - 1}).CPU,
            kMax);
}

TEST(SplitDeviceTypeFactory, SplitsAtTheFirstTwoPieces) {
  using Pair = std::pair<std::string, std::string>;
  EXPECT_EQ(SplitDeviceTypeFactory(""), (Pair{"", ""}));
  EXPECT_EQ(SplitDeviceTypeFactory("gpu"), (Pair{"gpu", ""}));
  EXPECT_EQ(SplitDeviceTypeFactory("gpu/nvidia"), (Pair{"gpu", "nvidia"}));
  EXPECT_EQ(SplitDeviceTypeFactory("gpu/nvidia/x"), (Pair{"gpu", "nvidia"}));
}

TEST(ConvertString2SliceOrMap, ReadsNothingAListOrAMap) {
  using List = std::vector<std::string>;
  struct Case {
    std::string text;
    SliceOrMap want;
  };
  const Case cases[] = {
      {"", SliceOrMap{}},
      {"nil", SliceOrMap{}},
      {"null", SliceOrMap{}},
      {"all", SliceOrMap{}},
      {"[]", SliceOrMap{List{}}},
      {"{}", SliceOrMap{Labels{}}},
      {R"(["a","b"])", SliceOrMap{List{"a", "b"}}},
      {R"({"k":"v"})", SliceOrMap{Labels{{"k", "v"}}}},
  };
  for (const Case& c : cases) {
    auto got = ConvertString2SliceOrMap(c.text);
    ASSERT_TRUE(IsOk(got)) << c.text;
    EXPECT_EQ(*got, c.want) << c.text;
  }
  for (const char* bad : {"[1,2]", R"({"k":1})", "word", R"("text")"}) {
    auto got = ConvertString2SliceOrMap(bad);
    ASSERT_FALSE(got.has_value()) << bad;
    EXPECT_EQ(got.error(), "string cannot convert to []string or map[string]string.");
  }
}

TEST(ConvertModels2String, ListsInOrder) {
  EXPECT_EQ(ConvertModels2String(std::vector<std::string>{"b", "a"}),
            Result<std::string>(R"(["b","a"])"));
  EXPECT_EQ(ConvertModels2String(std::vector<std::string>{}), Result<std::string>("[]"));
  EXPECT_EQ(ConvertModels2String(std::nullopt), Result<std::string>("null"));
}

}  // namespace
}  // namespace quellith::v1
