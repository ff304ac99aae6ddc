#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "cmd/scheduler/app/run.h"
#include "util/executor/executor.h"

namespace quellith::scheduler_app {
namespace {

size_t ProcessThreads() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/self/task")) {
    ++count;
  }
  return count;
}

TEST(WorkerPool, AWideFanOutRunsOnThePoolsThreadsAlone) {
  auto pool = NewWorkerPool();
  ASSERT_EQ(pool->Threads(), kPoolThreads);
  const size_t before = ProcessThreads();
  std::mutex mutex;
  std::set<std::thread::id> seen;
  std::atomic<size_t> most{0}, done{0};
  pool->ForEach(5000, [&](size_t) {
    const size_t now = ProcessThreads();
    size_t seen_most = most.load();
    while (now > seen_most && !most.compare_exchange_weak(seen_most, now)) {
    }
    {
      std::lock_guard lock(mutex);
      seen.insert(std::this_thread::get_id());
    }
    ++done;
  });
  EXPECT_EQ(done.load(), 5000u);
  // The pool starts its own threads on demand, never one per item.
  EXPECT_LE(most.load(), before + kPoolThreads);
  EXPECT_LE(seen.size(), kPoolThreads + 1);  // the pool's and the caller's
}

}  // namespace
}  // namespace quellith::scheduler_app
