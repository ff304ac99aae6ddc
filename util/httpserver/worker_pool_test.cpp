// The listener's worker pool: threads start as jobs come, never more than
// the bound, run jobs in order of arrival, and end once idle.
#include "util/httpserver/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace quellith::httpserver {
namespace {

using namespace std::chrono_literals;

// Waits (bounded) until `done` holds; gives whether it did.
template <class Fn>
bool Eventually(Fn done) {
  for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(5ms);
  return done();
}

TEST(WorkerPoolTest, StartsThreadsOnDemandUpToTheBoundAndRetiresThemWhenIdle) {
  std::atomic<int> idle_calls{0};
  WorkerPool pool(4, "test-w", 20ms, [&] { ++idle_calls; });
  EXPECT_EQ(pool.threads(), 0u);

  // Four jobs that wait for each other can only finish on four threads.
  std::mutex mu;
  std::condition_variable all_in;
  int inside = 0;
  std::atomic<int> finished{0};
  for (int i = 0; i < 4; ++i) {
    pool.Submit([&] {
      std::unique_lock lock(mu);
      ++inside;
      all_in.notify_all();
      all_in.wait_for(lock, 10s, [&] { return inside == 4; });
      ++finished;
    });
  }
  ASSERT_TRUE(Eventually([&] { return finished.load() == 4; }));

  // Many short jobs: never more threads than the bound.
  std::atomic<size_t> most{0};
  for (int i = 0; i < 200; ++i) {
    pool.Submit([&] {
      size_t now = pool.threads();
      size_t seen = most.load();
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
    });
  }
  EXPECT_TRUE(Eventually([&] { return pool.threads() == 0; }));
  EXPECT_LE(most.load(), 4u);
  EXPECT_GE(idle_calls.load(), 1);

  // A job after the pool went idle starts a thread again.
  std::atomic<bool> ran{false};
  pool.Submit([&] { ran = true; });
  EXPECT_TRUE(Eventually([&] { return ran.load(); }));
}

TEST(WorkerPoolTest, OneThreadRunsJobsInOrderAndStopDropsTheQueued) {
  std::vector<int> order;
  std::mutex mu;
  std::atomic<bool> release{false};
  std::atomic<int> after_stop{0};
  {
    WorkerPool pool(1, "test-w");
    pool.Submit([&] {
      while (!release.load()) std::this_thread::sleep_for(1ms);
    });
    for (int i = 0; i < 5; ++i) {
      pool.Submit([&, i] {
        std::lock_guard lock(mu);
        order.push_back(i);
      });
    }
    release = true;
    ASSERT_TRUE(Eventually([&] {
      std::lock_guard lock(mu);
      return order.size() == 5;
    }));
    pool.Stop();
    pool.Submit([&] { ++after_stop; });
  }
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(after_stop.load(), 0);
}

}  // namespace
}  // namespace quellith::httpserver
