// A fixed set of threads running submitted jobs in order of arrival.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quellith::httpserver {

class WorkerPool {
 public:
  // Starts `workers` threads (at least one) named `name` (15 characters show).
  WorkerPool(size_t workers, const std::string& name);
  ~WorkerPool();  // Stop()
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues a job; after Stop() the job is destroyed without running. The
  // queue is not bounded here: callers bound what they submit.
  void Submit(std::function<void()> job);
  // Lets running jobs finish, destroys the queued ones and joins the
  // threads. Safe to call more than once; not from one of the jobs.
  void Stop();

 private:
  void Work();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace quellith::httpserver
