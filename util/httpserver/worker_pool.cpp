#include "util/httpserver/worker_pool.h"

#include <pthread.h>

#include <algorithm>

namespace quellith::httpserver {

WorkerPool::WorkerPool(size_t workers, const std::string& name) {
  const std::string short_name = name.substr(0, 15);
  for (size_t i = 0; i < std::max<size_t>(workers, 1); ++i) {
    threads_.emplace_back([this, short_name] {
      pthread_setname_np(pthread_self(), short_name.c_str());
      Work();
    });
  }
}

WorkerPool::~WorkerPool() { Stop(); }

void WorkerPool::Submit(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;  // `job` is destroyed outside the lock
    queue_.push_back(std::move(job));
  }
  ready_.notify_one();
}

void WorkerPool::Stop() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(queue_);
  }
  ready_.notify_all();
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

void WorkerPool::Work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    job();
  }
}

}  // namespace quellith::httpserver
