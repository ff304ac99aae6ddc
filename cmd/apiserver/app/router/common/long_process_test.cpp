#include "cmd/apiserver/app/router/common/long_process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

namespace quellith::router::common {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

TEST(RunningLongProcessWithTimeOutTest, AnswersTheResultOrTheTimeOutWhileWorkRunsOn) {
  executor::Executor pool(2, "test-pool");
  auto quick =
      RunningLongProcessWithTimeOut<int>(pool, Clock::now() + std::chrono::seconds(5),
                                         []() -> Result<int> { return 7; });
  ASSERT_TRUE(quick.has_value());
  EXPECT_EQ(*quick, 7);

  auto failing = RunningLongProcessWithTimeOut<int>(
      pool, Clock::now() + std::chrono::seconds(5),
      []() -> Result<int> { return std::unexpected(Error("boom")); });
  ASSERT_FALSE(failing.has_value());
  EXPECT_EQ(failing.error().text(), "boom");
  EXPECT_FALSE(failing.error().Is(ErrorKind::kTimeout));

  // The work outlives the deadline and still ends normally on its own.
  auto release = std::make_shared<std::promise<void>>();
  auto finished = std::make_shared<std::promise<void>>();
  auto slow =
      RunningLongProcessWithTimeOut<int>(pool, Clock::now() + milliseconds(50),
                                         [release, finished]() -> Result<int> {
                                           release->get_future().wait();
                                           finished->set_value();
                                           return 1;
                                         });
  ASSERT_FALSE(slow.has_value());
  EXPECT_TRUE(slow.error().Is(ErrorKind::kTimeout));
  EXPECT_EQ(slow.error().text(), "request time out.");
  auto done = finished->get_future();
  release->set_value();
  EXPECT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(RunningLongProcessWithTimeOutTest, AnEndedDeadlineRunsNothing) {
  executor::Executor pool(1, "test-pool");
  std::atomic<bool> ran{false};
  auto result = RunningLongProcessWithTimeOut<int>(pool, Clock::now() - milliseconds(1),
                                                   [&]() -> Result<int> {
                                                     ran = true;
                                                     return 1;
                                                   });
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().Is(ErrorKind::kTimeout));
  EXPECT_FALSE(ran);
}

// A full executor refuses at once with its own text; the executor's stop
// reaches work that outlived its request.
TEST(RunningLongProcessWithTimeOutTest, AFullExecutorRefusesAndItsStopEndsTheWork) {
  executor::Executor pool(1, "test-pool", 1);
  auto stopped = std::make_shared<std::promise<void>>();
  // Long enough for the worker to pick the work up on a crowded machine:
  // work that has not started by its deadline never runs.
  auto waiting = RunningLongProcessWithTimeOut<int>(
      pool, Clock::now() + milliseconds(1000),
      [stopped](std::stop_token stop) -> Result<int> {
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        wake.wait(lock, stop, [] { return false; });
        stopped->set_value();
        return std::unexpected(Error("stopped"));
      });
  ASSERT_FALSE(waiting.has_value());
  EXPECT_TRUE(waiting.error().Is(ErrorKind::kTimeout));

  auto refused =
      RunningLongProcessWithTimeOut<int>(pool, Clock::now() + std::chrono::seconds(5),
                                         []() -> Result<int> { return 1; });
  ASSERT_FALSE(refused.has_value());
  EXPECT_FALSE(refused.error().Is(ErrorKind::kTimeout));
  EXPECT_EQ(refused.error().text(),
            "test-pool is busy, 1 pieces of work are waiting or running already, try again later");

  auto done = stopped->get_future();
  pool.Stop();
  done.wait();
}

}  // namespace
}  // namespace quellith::router::common
