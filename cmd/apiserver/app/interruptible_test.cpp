#include "cmd/apiserver/app/interruptible.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>

namespace quellith::apiserver_app {
namespace {

using std::chrono::seconds;

TEST(RunUnlessStoppedTest, GivesTheStepsValue) {
  std::stop_source stop;
  auto value = RunUnlessStopped(stop.get_token(), [] { return std::string("opened"); });
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(*value, "opened");
}

TEST(RunUnlessStoppedTest, AStopEndsTheWaitWhileTheStepIsBlocked) {
  std::stop_source stop;
  auto release = std::make_shared<std::promise<void>>();
  auto blocked = release->get_future().share();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop.request_stop();
  });
  auto value = RunUnlessStopped(stop.get_token(), [blocked, finished] {
    blocked.wait();  // a database host that never answers
    finished->store(true);
    return 1;
  });
  stopper.join();
  EXPECT_FALSE(value.has_value());
  EXPECT_FALSE(finished->load());
  // The abandoned step still finishes safely on its own state.
  release->set_value();
  const auto until = std::chrono::steady_clock::now() + seconds(10);
  while (!finished->load() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(finished->load());
}

TEST(RunUnlessStoppedTest, AStopRequestedBeforeDoesNotStartTheStep) {
  std::stop_source stop;
  stop.request_stop();
  bool ran = false;
  auto value = RunUnlessStopped(stop.get_token(), [&ran] {
    ran = true;
    return 1;
  });
  EXPECT_FALSE(value.has_value());
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace quellith::apiserver_app
