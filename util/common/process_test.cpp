#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <future>

#include "util/common/hostname.h"
#include "util/common/signals.h"

namespace quellith::util {
namespace {

TEST(GetHostName, MatchesTheSystem) {
  char name[256] = {};
  ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
  EXPECT_EQ(GetHostName(), std::string(name));
}

TEST(SetupSignalHandler, FirstSignalCancelsOnceAndLaterOnesAreAbsorbed) {
  std::promise<void> cancelled;
  auto done = cancelled.get_future();
  std::atomic<int> calls{0};
  ASSERT_TRUE(SetupSignalHandler(
      [&] {
        ++calls;
        cancelled.set_value();
      },
      {SIGINT, SIGTERM}));
  ASSERT_EQ(kill(getpid(), SIGTERM), 0);
  done.wait();
  // Neither signal ends the process now, and cancel is not called again.
  ASSERT_EQ(kill(getpid(), SIGINT), 0);
  ASSERT_EQ(kill(getpid(), SIGTERM), 0);
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace quellith::util
