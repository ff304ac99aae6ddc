#include "util/executor/executor.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace quellith::executor {
namespace {

// Threads of this process now.
size_t ProcessThreads() {
  size_t n = 0;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return 0;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++n;
  }
  closedir(dir);
  return n;
}

struct NestedRun {
  std::vector<long> sums;
  size_t most_threads = 0;
};

// 40 members with 7 record types each: every outer step waits for its own
// inner steps, which queue behind the other outer steps.
NestedRun RunNested(size_t pool_size) {
  constexpr size_t kOuter = 40, kInner = 7;
  NestedRun run;
  run.sums.assign(kOuter, 0);
  std::atomic<size_t> most{0};
  const size_t before = ProcessThreads();
  {
    Executor executor(pool_size, "test-pool");
    executor.ForEach(kOuter, [&](size_t i) {
      std::vector<long> parts(kInner);
      executor.ForEach(kInner, [&](size_t j) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        parts[j] = static_cast<long>(i * 100 + j);
        size_t now = ProcessThreads(), seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
      });
      for (long part : parts) run.sums[i] += part;
    });
  }
  run.most_threads = most.load() - before;
  return run;
}

TEST(Executor, NestedFanOutCompletesWithAnyPoolSizeAndKeepsToItsThreads) {
  const NestedRun one = RunNested(1);
  const NestedRun sixteen = RunNested(16);
  EXPECT_EQ(one.sums, sixteen.sums);
  EXPECT_EQ(one.sums[3], 3 * 700 + 21);
  EXPECT_LE(one.most_threads, 1u);
  EXPECT_LE(sixteen.most_threads, 16u);
}

TEST(Executor, KeepsToTheBatchBoundAndSurvivesThrowingItems) {
  Executor executor(8, "test-pool");
  EXPECT_EQ(executor.Threads(), 8u);
  for (size_t bound : {1u, 3u}) {
    std::atomic<int> running{0}, most{0}, ran{0};
    executor.ForEach(
        30,
        [&](size_t i) {
          int now = ++running;
          int seen = most.load();
          while (now > seen && !most.compare_exchange_weak(seen, now)) {
          }
          std::this_thread::sleep_for(std::chrono::microseconds(300));
          ++ran;
          --running;
          if (i % 7 == 0) throw std::runtime_error("item failed");
        },
        bound);
    EXPECT_EQ(ran.load(), 30) << bound;
    EXPECT_LE(most.load(), static_cast<int>(bound)) << bound;
  }
}

TEST(Executor, ManyCallersShareOnePool) {
  Executor executor(2, "test-pool");
  std::vector<long> totals(6, 0);
  std::vector<std::thread> callers;
  for (size_t c = 0; c < totals.size(); ++c) {
    callers.emplace_back([&, c] {
      std::vector<long> items(50);
      executor.ForEach(items.size(), [&](size_t i) { items[i] = static_cast<long>(i + c); });
      for (long item : items) totals[c] += item;
    });
  }
  for (auto& caller : callers) caller.join();
  for (size_t c = 0; c < totals.size(); ++c) EXPECT_EQ(totals[c], 1225 + 50 * static_cast<long>(c));
}

// An idle program holds no worker: they start with work, up to the bound,
// and end once idle; the next work starts them again.
TEST(Executor, WorkersStartOnDemandAndRetireWhenIdle) {
  const size_t before = ProcessThreads();
  Executor executor(4, "test-pool", 0, std::chrono::milliseconds(20));
  EXPECT_EQ(executor.RunningThreads(), 0u);
  EXPECT_EQ(ProcessThreads(), before);
  for (int round = 0; round < 2; ++round) {
    std::atomic<size_t> most{0};
    std::vector<int> items(40, 0);
    executor.ForEach(items.size(), [&](size_t i) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      items[i] = 1;
      size_t now = executor.RunningThreads(), seen = most.load();
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
    });
    EXPECT_EQ(std::count(items.begin(), items.end(), 1), 40) << round;
    EXPECT_LE(most.load(), 4u) << round;
    // Idle now: every worker ends (polled up to a generous deadline).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (executor.RunningThreads() > 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(executor.RunningThreads(), 0u) << round;
  }
  std::promise<void> ran;
  ASSERT_TRUE(executor.Submit([&](std::stop_token) { ran.set_value(); }));
  ran.get_future().get();
}

// Work that outlives its caller: held up to the bound, refused clearly
// beyond it, run on the pool's threads alone, ended by Stop().
TEST(Executor, SubmittedWorkKeepsToItsBoundAndEndsAtStop) {
  const size_t before = ProcessThreads();
  std::atomic<int> started{0}, ended{0}, dropped{0};
  {
    Executor executor(2, "test-pool", 4);
    EXPECT_EQ(executor.MaxOutliving(), 4u);
    // Each piece waits until it is asked to stop; it counts its captures'
    // end as dropped when it never ran.
    auto waiter = [&] {
      auto ran = std::make_shared<bool>(false);
      std::shared_ptr<void> guard(nullptr, [&, ran](void*) {
        if (!*ran) ++dropped;
      });
      return [&, ran, guard](std::stop_token stop) {
        *ran = true;
        ++started;
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        wake.wait(lock, stop, [] { return false; });
        ++ended;
      };
    };
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(executor.Submit(waiter()).has_value()) << i;
    for (int i = 0; i < 50; ++i) {
      auto refused = executor.Submit(waiter());
      ASSERT_FALSE(refused.has_value());
      EXPECT_EQ(refused.error(),
                "test-pool is busy, 4 pieces of work are waiting or running already, try again "
                "later");
      EXPECT_TRUE(refused.error().Is(ErrorKind::kBusy));
    }
    EXPECT_EQ(executor.Outliving(), 4u);
    // Two run (the pool's threads), two wait; fan-outs still complete on
    // their callers' threads while every pool thread is held.
    while (started.load() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::vector<int> items(10, 0);
    executor.ForEach(items.size(), [&](size_t i) { items[i] = 1; });
    EXPECT_EQ(std::count(items.begin(), items.end(), 1), 10);
    EXPECT_LE(ProcessThreads(), before + 2);

    executor.Shutdown();
    EXPECT_EQ(ended.load(), 2);
    EXPECT_EQ(executor.Outliving(), 0u);
    auto late = executor.Submit(waiter());
    ASSERT_FALSE(late.has_value());
    EXPECT_EQ(late.error(), "test-pool is stopping, no new work is taken");
    EXPECT_TRUE(late.error().Is(ErrorKind::kFailed));
  }
  EXPECT_EQ(started.load(), 2);
  EXPECT_EQ(ended.load(), 2);
  EXPECT_EQ(dropped.load(), 53);  // two queued, fifty refused, one late
}

TEST(Executor, SubmittedWorkRunsAndFreesItsPlace) {
  Executor executor(1, "test-pool");
  EXPECT_EQ(executor.MaxOutliving(), 1u);
  for (int round = 0; round < 20; ++round) {
    std::promise<int> done;
    auto answer = done.get_future();
    Outcome queued;
    // The place of the last piece is free once it has ended.
    do {
      queued = executor.Submit([&](std::stop_token) { done.set_value(round); });
    } while (!queued && (std::this_thread::yield(), true));
    EXPECT_EQ(answer.get(), round);
  }
  // A piece that throws frees its place as well.
  Outcome thrown;
  do {
    thrown = executor.Submit([](std::stop_token) { throw std::runtime_error("failed"); });
  } while (!thrown && (std::this_thread::yield(), true));
  std::promise<void> after;
  Outcome queued;
  do {
    queued = executor.Submit([&](std::stop_token) { after.set_value(); });
  } while (!queued && (std::this_thread::yield(), true));
  after.get_future().get();
}

// Submitted work runs on a pool thread after its caller has gone on; the
// executor's end waits for submitted work that runs and drops (and
// releases) submitted work still queued.
TEST(Executor, SubmittedWorkOutlivesItsCallerAndEndsWithThePool) {
  std::mutex mutex;
  std::condition_variable changed;
  bool started = false, release = false, finished = false;
  std::thread::id ran_on;
  auto queued_capture = std::make_shared<int>(7);
  std::weak_ptr<int> queued_alive = queued_capture;
  bool queued_ran = false;
  {
    Executor executor(1, "test-pool", 2);
    ASSERT_TRUE(executor.Submit([&](std::stop_token) {
      std::unique_lock lock(mutex);
      ran_on = std::this_thread::get_id();
      started = true;
      changed.notify_all();
      changed.wait(lock, [&] { return release; });
      finished = true;
    }));
    // The one thread is busy: this one waits in the queue.
    ASSERT_TRUE(executor.Submit(
        [&, capture = std::move(queued_capture)](std::stop_token) { queued_ran = *capture == 7; }));
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return started; });
      EXPECT_NE(ran_on, std::this_thread::get_id());
      release = true;
      changed.notify_all();
    }
  }
  EXPECT_TRUE(finished);
  // Ran on the freed thread before the end, or dropped by it: either way
  // its captures are released once the executor has gone.
  EXPECT_TRUE(queued_alive.expired());
  (void)queued_ran;
}

}  // namespace
}  // namespace quellith::executor
