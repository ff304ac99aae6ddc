#include "cmd/scheduler/app/options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "util/cliflags/testing/flag_cases.h"

namespace quellith::scheduler_app {
namespace {

// The sync interval across the longest one taken and the points where the
// arithmetic of the wait would wrap.
TEST(SchedulerOptions, SyncIntervalAcrossItsLimits) {
  EXPECT_THAT(cliflags::testing::IntervalFlagMismatches(AddFlags, "--sync-interval-time",
                                                        &Options::sync_interval_time),
              ::testing::IsEmpty());
}

}  // namespace
}  // namespace quellith::scheduler_app
