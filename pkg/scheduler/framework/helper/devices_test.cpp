#include "pkg/scheduler/framework/helper/devices.h"

#include <gtest/gtest.h>

#include <limits>

namespace quellith::scheduler::helper {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

TEST(CalDevicesTotalByType, SumsByTypeAndHoldsAtTheLimits) {
  using Map = std::map<std::string, v1::DeviceInt>;
  struct Case {
    Map in;
    Map want;
  };
  const std::vector<Case> cases = {
      {{{"gpu/nvidia", {1000, 8}}, {"gpu/amd", {2000, 4}}, {"npu", {1000, 2}}},
       {{"gpu", {3000, 12}}, {"npu", {1000, 2}}}},
      {{}, {}},
      {{{"gpu/a/x", {1, 1}}, {"gpu/b", {2, 2}}, {"", {5, 5}}}, {{"gpu", {3, 3}}, {"", {5, 5}}}},
      {{{"gpu/a", {kMax, kMax - 1}}, {"gpu/b", {1, 1}}, {"gpu/c", {1, 5}}},
       {{"gpu", {kMax, kMax}}}},
      {{{"gpu/a", {kMin, -1}}, {"gpu/b", {-1, kMin}}}, {{"gpu", {kMin, kMin}}}},
  };
  for (const auto& c : cases) EXPECT_EQ(CalDevicesTotalByType(c.in), c.want);
}

}  // namespace
}  // namespace quellith::scheduler::helper
