// A stop ends sleeps at once and cancels calls once no write section is open,
// never later than the grace; a write section never opens after the stop.
#include "util/stop/stop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace quellith::stop {
namespace {

using std::chrono::milliseconds;

// Long enough that a test never meets it unless the rule under test fails.
constexpr milliseconds kLongGrace = std::chrono::hours(1);

TEST(Stop, SleepsWakeAndCallsEndAtOnceWithoutAWriteSection) {
  Stop stop(kLongGrace);
  auto sleeper = std::async(std::launch::async, [&] { return stop.Sleep(milliseconds::max()); });
  EXPECT_EQ(sleeper.wait_for(milliseconds(100)), std::future_status::timeout);
  EXPECT_FALSE(stop.Requested());
  EXPECT_FALSE(stop.CallToken().stop_requested());
  stop.Request();
  EXPECT_TRUE(sleeper.get());
  EXPECT_TRUE(stop.Requested());
  EXPECT_TRUE(stop.CallToken().stop_requested());
  EXPECT_TRUE(stop.Sleep(std::chrono::hours(1)));
}

TEST(Stop, AnOpenWriteSectionHoldsTheCallsUntilItCloses) {
  Stop stop(kLongGrace);
  auto section = stop.OpenWriteSection();
  ASSERT_TRUE(section);
  auto requested = std::async(std::launch::async, [&] { stop.Request(); });
  // The stop is marked at once: the cycle ends and no new section opens.
  while (!stop.Requested()) std::this_thread::yield();
  EXPECT_TRUE(stop.Sleep(std::chrono::hours(1)));
  EXPECT_FALSE(stop.OpenWriteSection());
  // The section's own calls go on.
  EXPECT_EQ(requested.wait_for(milliseconds(100)), std::future_status::timeout);
  EXPECT_FALSE(stop.CallToken().stop_requested());
  section.Close();
  requested.get();
  EXPECT_TRUE(stop.CallToken().stop_requested());
}

TEST(Stop, AWriteSectionThatDoesNotEndIsCutAtTheGrace) {
  Stop stop(milliseconds(50));
  auto section = stop.OpenWriteSection();
  ASSERT_TRUE(section);
  stop.Request();
  EXPECT_TRUE(stop.CallToken().stop_requested());
}

TEST(Stop, TheProcessStopIsOneAndItsCallTokenIsShared) {
  EXPECT_EQ(&Process(), &Process());
  EXPECT_TRUE(Process().CallToken() == Process().CallToken());
}

}  // namespace
}  // namespace quellith::stop
