#include "util/executor/executor.h"

#include <algorithm>
#include <exception>

#include <fmt/format.h>

#include "util/allocator/allocator.h"
#include "util/log/log.h"

namespace quellith::executor {

// The items of one ForEach call. `work` lives on the caller's stack: it is
// only called for an item claimed while the caller still waits, since the
// caller returns only once every item has been claimed and has ended.
struct Executor::Batch {
  const std::function<void(size_t)>* work;
  size_t count;
  std::mutex mutex;
  std::condition_variable finished;
  size_t next = 0;
  size_t done = 0;

  // The next item to run, or count when every item has been started.
  size_t Claim() {
    std::lock_guard lock(mutex);
    return next < count ? next++ : count;
  }

  void Run(size_t i, const std::string& pool) {
    try {
      (*work)(i);
    } catch (const std::exception& e) {
      log::Error("{} work item {} failed, {}", pool, i, e.what());
    } catch (...) {
      log::Error("{} work item {} failed, unknown exception", pool, i);
    }
    std::lock_guard lock(mutex);
    if (++done == count) finished.notify_all();
  }

  // Runs items until none is left to start.
  void Drain(const std::string& pool) {
    for (size_t i = Claim(); i < count; i = Claim()) Run(i, pool);
  }
};

Executor::Executor(size_t threads, std::string name, size_t max_outliving,
                   std::chrono::milliseconds idle_retire)
    : name_(std::move(name)),
      max_outliving_(max_outliving > 0 ? max_outliving : std::max<size_t>(threads, 1)),
      threads_(std::max<size_t>(threads, 1)),
      // When the last worker has ended, the work's memory goes back.
      workers_(threads_, name_, idle_retire, [] { util::GiveFreeMemoryBack(); }) {
}

Executor::~Executor() {
  Stop();
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    offers_.clear();
  }
  workers_.Stop();
}

size_t Executor::Threads() const { return threads_; }

size_t Executor::RunningThreads() const { return workers_.threads(); }

size_t Executor::MaxOutliving() const { return max_outliving_; }

size_t Executor::Outliving() const {
  std::lock_guard lock(mutex_);
  return outliving_;
}

Outcome Executor::Submit(std::function<void(std::stop_token)> work) {
  {
    std::lock_guard lock(mutex_);
    if (refusing_) {
      return std::unexpected(fmt::format("{} is stopping, no new work is taken", name_));
    }
    if (outliving_ >= max_outliving_) {
      return Failure(
          ErrorKind::kBusy,
          fmt::format("{} is busy, {} pieces of work are waiting or running already, try again "
                      "later",
                      name_, max_outliving_));
    }
    ++outliving_;
    submitted_.push_back(std::move(work));
  }
  workers_.Submit([this] { Pump(); });
  return {};
}

void Executor::Stop() {
  std::deque<std::function<void(std::stop_token)>> dropped;
  {
    std::lock_guard lock(mutex_);
    refusing_ = true;
    dropped.swap(submitted_);
    outliving_ -= dropped.size();
  }
  stop_submitted_.request_stop();
  // `dropped` is destroyed here, outside the lock: the work's captures may
  // take locks of their own as they go.
}

void Executor::RunSubmitted(std::function<void(std::stop_token)>& work) {
  try {
    work(stop_submitted_.get_token());
  } catch (const std::exception& e) {
    log::Error("{} submitted work failed, {}", name_, e.what());
  } catch (...) {
    log::Error("{} submitted work failed, unknown exception", name_);
  }
  work = nullptr;  // its captures go before it stops counting
  {
    std::lock_guard lock(mutex_);
    --outliving_;
  }
  idle_.notify_all();
}

void Executor::Shutdown() {
  Stop();
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [&] { return outliving_ == 0; });
}

void Executor::ForEach(size_t count, const std::function<void(size_t)>& work,
                       size_t max_in_flight) {
  if (count == 0) return;
  auto batch = std::make_shared<Batch>();
  batch->work = &work;
  batch->count = count;
  // The calling thread is one runner; each offer adds at most one more.
  size_t helpers = std::min(count - 1, threads_);
  if (max_in_flight > 0) helpers = std::min(helpers, max_in_flight - 1);
  if (helpers > 0) {
    {
      std::lock_guard lock(mutex_);
      for (size_t i = 0; i < helpers; ++i) offers_.push_back(batch);
    }
    for (size_t i = 0; i < helpers; ++i) workers_.Submit([this] { Pump(); });
  }
  batch->Drain(name_);
  std::unique_lock lock(batch->mutex);
  batch->finished.wait(lock, [&] { return batch->done == batch->count; });
}

void Executor::Pump() {
  std::shared_ptr<Batch> batch;
  std::function<void(std::stop_token)> submitted;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    // A fan-out's caller waits for its items: offers go first.
    if (!offers_.empty()) {
      batch = std::move(offers_.front());
      offers_.pop_front();
    } else if (!submitted_.empty()) {
      submitted = std::move(submitted_.front());
      submitted_.pop_front();
    } else {
      return;  // an earlier Pump took this one's piece of work
    }
  }
  if (submitted) {
    RunSubmitted(submitted);
    return;
  }
  // An offer whose items were all taken by others claims nothing.
  batch->Drain(name_);
}

void ForEachOn(Executor* executor, size_t count, const std::function<void(size_t)>& work,
               size_t max_in_flight) {
  if (executor != nullptr) {
    executor->ForEach(count, work, max_in_flight);
    return;
  }
  for (size_t i = 0; i < count; ++i) {
    try {
      work(i);
    } catch (const std::exception& e) {
      log::Error("work item {} failed, {}", i, e.what());
    } catch (...) {
      log::Error("work item {} failed, unknown exception", i);
    }
  }
}

Outcome SubmitOrRun(Executor* executor, std::function<void(std::stop_token)> work) {
  if (executor != nullptr) return executor->Submit(std::move(work));
  try {
    work(std::stop_token());
  } catch (const std::exception& e) {
    log::Error("work failed, {}", e.what());
  } catch (...) {
    log::Error("work failed, unknown exception");
  }
  return {};
}

}  // namespace quellith::executor
