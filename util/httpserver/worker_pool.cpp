#include "util/httpserver/worker_pool.h"

#include <pthread.h>

#include <algorithm>
#include <utility>

namespace quellith::httpserver {

WorkerPool::WorkerPool(size_t workers, const std::string& name,
                       std::chrono::milliseconds idle_retire, std::function<void()> on_idle)
    : bound_(std::max<size_t>(workers, 1)),
      name_(name.substr(0, 15)),
      idle_retire_(idle_retire),
      on_idle_(std::move(on_idle)) {}

WorkerPool::~WorkerPool() { Stop(); }

void WorkerPool::Submit(std::function<void()> job) {
  std::unique_lock lock(mutex_);
  if (stopping_) {
    lock.unlock();  // `job` is destroyed outside the lock
    return;
  }
  queue_.push_back(std::move(job));
  JoinEnded(lock);
  // A waiting thread takes the job; else one more starts, up to the bound.
  if (idle_ < queue_.size() && running_.size() < bound_) {
    auto self = running_.emplace(running_.end());
    *self = std::thread([this, self] {
      pthread_setname_np(pthread_self(), name_.c_str());
      Work(self);
    });
    return;
  }
  lock.unlock();
  ready_.notify_one();
}

void WorkerPool::Stop() {
  std::deque<std::function<void()>> dropped;
  Threads running;
  std::vector<std::thread> ended;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(queue_);
  }
  ready_.notify_all();
  // A thread that ends moves itself from running_ to ended_; wait until
  // every one has, then join them all.
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [&] { return running_.empty(); });
  ended.swap(ended_);
  lock.unlock();
  for (auto& thread : ended) {
    if (thread.joinable()) thread.join();
  }
}

size_t WorkerPool::threads() const {
  std::lock_guard lock(mutex_);
  return running_.size();
}

void WorkerPool::JoinEnded(std::unique_lock<std::mutex>& lock) {
  if (ended_.empty()) return;
  std::vector<std::thread> ended;
  ended.swap(ended_);
  lock.unlock();
  // These threads have left Work: each join returns at once.
  for (auto& thread : ended) thread.join();
  lock.lock();
}

void WorkerPool::Work(Threads::iterator self) {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    const bool woken =
        ready_.wait_for(lock, idle_retire_, [&] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (stopping_ || !woken) break;
    std::function<void()> job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    job();
    job = nullptr;  // its captures go before the lock is taken again
    lock.lock();
  }
  const bool last = running_.size() == 1 && !stopping_;
  ended_.push_back(std::move(*self));
  running_.erase(self);
  if (stopping_) {
    ready_.notify_all();  // Stop waits for running_ to empty
    return;
  }
  if (last && on_idle_) {
    lock.unlock();
    on_idle_();
  }
}

}  // namespace quellith::httpserver
