#include "util/executor/executor.h"

#include <pthread.h>

#include <algorithm>
#include <exception>

#include "util/log/log.h"

namespace quellith::executor {

// The items of one ForEach call. `work` lives on the caller's stack: it is
// only called for an item claimed while the caller still waits, since the
// caller returns only once every item has been claimed and has ended.
struct Executor::Batch {
  const std::function<void(size_t)>* work;
  // The work of a detached batch, which nobody waits for: held here, so
  // that it lives as long as the batch does.
  std::function<void(size_t)> owned;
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

Executor::Executor(size_t threads, std::string name) : name_(std::move(name)) {
  const std::string short_name = name_.substr(0, 15);
  for (size_t i = 0; i < std::max<size_t>(threads, 1); ++i) {
    threads_.emplace_back([this, short_name] {
      pthread_setname_np(pthread_self(), short_name.c_str());
      Work();
    });
  }
}

Executor::~Executor() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    offers_.clear();
  }
  ready_.notify_all();
  for (auto& thread : threads_) thread.join();
}

size_t Executor::Threads() const { return threads_.size(); }

void Executor::ForEach(size_t count, const std::function<void(size_t)>& work,
                       size_t max_in_flight) {
  if (count == 0) return;
  auto batch = std::make_shared<Batch>();
  batch->work = &work;
  batch->count = count;
  // The calling thread is one runner; each offer adds at most one more.
  size_t helpers = std::min(count - 1, threads_.size());
  if (max_in_flight > 0) helpers = std::min(helpers, max_in_flight - 1);
  if (helpers > 0) {
    {
      std::lock_guard lock(mutex_);
      for (size_t i = 0; i < helpers; ++i) offers_.push_back(batch);
    }
    if (helpers == 1) {
      ready_.notify_one();
    } else {
      ready_.notify_all();
    }
  }
  batch->Drain(name_);
  std::unique_lock lock(batch->mutex);
  batch->finished.wait(lock, [&] { return batch->done == batch->count; });
}

void Executor::Detach(std::function<void()> work) {
  auto batch = std::make_shared<Batch>();
  batch->owned = [work = std::move(work)](size_t) { work(); };
  batch->work = &batch->owned;
  batch->count = 1;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    offers_.push_back(std::move(batch));
  }
  ready_.notify_one();
}

void Executor::Work() {
  for (;;) {
    std::shared_ptr<Batch> batch;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [&] { return stopping_ || !offers_.empty(); });
      if (stopping_) return;
      batch = std::move(offers_.front());
      offers_.pop_front();
    }
    // An offer whose items were all taken by others claims nothing.
    batch->Drain(name_);
  }
}

}  // namespace quellith::executor
