// The one bounded set of worker threads a program runs its work on.
//
// A program makes one Executor at start-up and hands it to everything that
// fans out (one request per peer, one per record type, ...) and to
// everything that starts work which outlives its caller (a request's work
// that runs on past the request's deadline), so the number of threads
// stays fixed however large the networking grows and however many
// requests arrive.
//
//   std::vector<Result<Node>> nodes(peers.size());
//   executor.ForEach(peers.size(), [&](size_t i) { nodes[i] = Fetch(peers[i]); });
//
//   if (auto queued = executor.Submit([](std::stop_token stop) { ... }); !queued) {
//     return queued;  // full or stopping: the caller answers the refusal
//   }
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "util/httpserver/worker_pool.h"
#include "util/result/result.h"

namespace quellith::executor {

class Executor {
 public:
  // Runs work on up to `threads` (at least 1) worker threads named `name`
  // (15 characters show): started as work arrives and ended once idle for
  // `idle_retire`, so an idle program holds none of them. At most
  // `max_outliving` pieces of submitted work (Submit) are held at once,
  // waiting or running; 0 means `threads`.
  Executor(size_t threads, std::string name, size_t max_outliving = 0,
           std::chrono::milliseconds idle_retire = httpserver::WorkerPool::kIdleRetire);
  ~Executor();  // Stop(), waits for running work, then joins
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  // The bound on the worker threads.
  size_t Threads() const;
  // The worker threads running now.
  size_t RunningThreads() const;
  // The bound on submitted work held at once.
  size_t MaxOutliving() const;
  // Submitted work now held: waiting or running.
  size_t Outliving() const;

  // Runs work(i) for every i in [0, count) and returns when all have
  // returned. Items run on the pool's threads and on the calling thread,
  // which takes not-yet-started items of its own batch while it waits; so a
  // work item may itself call ForEach on the same executor (nested fan-out)
  // and everything completes with any pool size, 1 included. At most
  // `max_in_flight` items of this batch run at once (0 means no bound
  // beyond the pool). Exceptions thrown by work are caught and do not
  // escape (work should return errors as values; a throwing item is
  // logged). Safe to call from any number of threads at once.
  void ForEach(size_t count, const std::function<void(size_t)>& work, size_t max_in_flight = 0);

  // Queues `work`, which may outlive the caller, and returns at once: a
  // pool thread runs it once one is free (fan-out helpers go first). The
  // token passed to the work is requested to stop by Stop(); long work
  // (polling, waiting) checks it between steps and ends early. Exceptions
  // thrown by work are caught and logged. Refuses, never queueing beyond
  // the bound: "<name> is busy, <bound> pieces of work are waiting or
  // running already, try again later" (kind kBusy) when full, "<name> is
  // stopping, no new work is taken" after Stop() (kFailed: later will not
  // help).
  [[nodiscard]] Outcome Submit(std::function<void(std::stop_token)> work);

  // Ends the submitted work: refuses new work, drops the work still
  // waiting (destroyed without running) and requests the running work to
  // stop. Does not wait for it (the destructor does). ForEach keeps
  // working. Safe to call more than once and from any thread.
  void Stop();
  // Stop(), then waits until the running submitted work has ended: what
  // it uses (the store, the services) may go once this returns. Not from
  // submitted work.
  void Shutdown();

  struct Batch;  // one ForEach call's items

 private:
  // Runs one waiting piece of work, a fan-out's offer first; one Pump is
  // queued on the workers per piece of work added.
  void Pump();
  void RunSubmitted(std::function<void(std::stop_token)>& work);

  std::string name_;
  mutable std::mutex mutex_;
  std::condition_variable idle_;  // submitted work ended
  // Helper slots offered to the pool: a worker taking one runs items of
  // that batch until none is left to start.
  std::deque<std::shared_ptr<Batch>> offers_;
  // Submitted work not yet started, and how much is held in all.
  std::deque<std::function<void(std::stop_token)>> submitted_;
  size_t outliving_ = 0;
  size_t max_outliving_;
  std::stop_source stop_submitted_;
  bool refusing_ = false;  // Stop() was called
  bool stopping_ = false;  // the destructor runs
  const size_t threads_;
  // Last: its threads run Pump, which uses everything above.
  httpserver::WorkerPool workers_;
};

// ForEach on `executor`, or the items one after another on the calling
// thread when there is none (a test or tool that made no executor).
void ForEachOn(Executor* executor, size_t count, const std::function<void(size_t)>& work,
               size_t max_in_flight = 0);

// Submit on `executor`, or `work` run at once on the calling thread (with a
// token never asked to stop) when there is none.
[[nodiscard]] Outcome SubmitOrRun(Executor* executor, std::function<void(std::stop_token)> work);

}  // namespace quellith::executor
