// Threads running submitted jobs in order of arrival: started on demand, up
// to a bound, and retired once idle, so that an idle server holds few.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quellith::httpserver {

class WorkerPool {
 public:
  // How long a thread waits for a job before it ends.
  static constexpr std::chrono::seconds kIdleRetire{10};

  // Runs jobs on up to `workers` threads (at least one) named `name` (15
  // characters show). A job submitted while no thread is free starts one,
  // unless `workers` run already; a thread idle for `idle_retire` ends, and
  // when the last one ends `on_idle` runs on it (to give memory back).
  WorkerPool(size_t workers, const std::string& name,
             std::chrono::milliseconds idle_retire = kIdleRetire,
             std::function<void()> on_idle = {});
  ~WorkerPool();  // Stop()
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues a job; after Stop() the job is destroyed without running. The
  // queue is not bounded here: callers bound what they submit.
  void Submit(std::function<void()> job);
  // Lets running jobs finish, destroys the queued ones and joins the
  // threads. Safe to call more than once; not from one of the jobs.
  void Stop();

  // The threads running now (started and not yet ended).
  size_t threads() const;

 private:
  using Threads = std::list<std::thread>;
  void Work(Threads::iterator self);
  void JoinEnded(std::unique_lock<std::mutex>& lock);

  const size_t bound_;
  const std::string name_;
  const std::chrono::milliseconds idle_retire_;
  const std::function<void()> on_idle_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  size_t idle_ = 0;  // threads waiting for a job
  Threads running_;
  std::vector<std::thread> ended_;  // threads that left Work, to be joined
};

}  // namespace quellith::httpserver
