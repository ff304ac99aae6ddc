#include "cmd/scheduler/app/options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <CLI/CLI.hpp>

#include "util/cliflags/testing/flag_cases.h"

namespace quellith::scheduler_app {
namespace {

// The sync interval across the longest one taken and the points where the
// arithmetic of the wait would wrap.
TEST(SchedulerOptions, SyncIntervalAcrossItsLimits) {
  Options options;
  EXPECT_THAT(cliflags::testing::IntervalFlagMismatches(
                  [&](CLI::App& app) {
                    options = {};
                    AddFlags(app, options);
                  },
                  "--sync-interval-time", [&] { return options.sync_interval_time; }),
              ::testing::IsEmpty());
}

}  // namespace
}  // namespace quellith::scheduler_app
