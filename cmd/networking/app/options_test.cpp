#include "cmd/networking/app/options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "util/cliflags/testing/flag_cases.h"

namespace quellith::networking_app {
namespace {

// The sync interval across the longest one taken and the points where the
// arithmetic of the wait would wrap.
TEST(NetworkingOptions, SyncIntervalAcrossItsLimits) {
  EXPECT_THAT(cliflags::testing::IntervalFlagMismatches(AddFlags, "--sync-interval-time",
                                                        &Options::sync_interval_time),
              ::testing::IsEmpty());
}

}  // namespace
}  // namespace quellith::networking_app
