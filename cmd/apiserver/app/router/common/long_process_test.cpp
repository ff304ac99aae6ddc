#include "cmd/apiserver/app/router/common/long_process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace quellith::router::common {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

TEST(RunningLongProcessWithTimeOutTest, AnswersTheResultOrTheTimeOutWhileWorkRunsOn) {
  auto quick =
      RunningLongProcessWithTimeOut<int>(Clock::now() + std::chrono::seconds(5),
                                         []() -> std::expected<int, RequestError> { return 7; });
  ASSERT_TRUE(quick.has_value());
  EXPECT_EQ(*quick, 7);

  auto failing = RunningLongProcessWithTimeOut<int>(
      Clock::now() + std::chrono::seconds(5),
      []() -> std::expected<int, RequestError> { return std::unexpected(RequestError("boom")); });
  ASSERT_FALSE(failing.has_value());
  EXPECT_EQ(failing.error().text(), "boom");
  EXPECT_FALSE(failing.error().IsRequestTimeOut());

  // The work outlives the deadline and still ends normally on its own.
  auto release = std::make_shared<std::promise<void>>();
  auto finished = std::make_shared<std::promise<void>>();
  auto slow = RunningLongProcessWithTimeOut<int>(
      Clock::now() + milliseconds(50), [release, finished]() -> std::expected<int, RequestError> {
        release->get_future().wait();
        finished->set_value();
        return 1;
      });
  ASSERT_FALSE(slow.has_value());
  EXPECT_TRUE(slow.error().IsRequestTimeOut());
  EXPECT_EQ(slow.error().text(), "request time out.");
  auto done = finished->get_future();
  release->set_value();
  EXPECT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(RunningLongProcessWithTimeOutTest, AnEndedDeadlineRunsNothing) {
  std::atomic<bool> ran{false};
  auto result = RunningLongProcessWithTimeOut<int>(Clock::now() - milliseconds(1),
                                                   [&]() -> std::expected<int, RequestError> {
                                                     ran = true;
                                                     return 1;
                                                   });
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().IsRequestTimeOut());
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace quellith::router::common
