// The one bounded set of worker threads a daemon fans its work out on.
//
// A daemon makes one Executor at start-up and hands it to everything that
// fans out (one request per peer, one per record type, ...), so the number
// of threads stays fixed however large the networking grows.
//
//   std::vector<Result<Node>> nodes(peers.size());
//   executor.ForEach(peers.size(), [&](size_t i) { nodes[i] = Fetch(peers[i]); });
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quellith::executor {

class Executor {
 public:
  // Starts `threads` (at least 1) worker threads named `name` (15
  // characters show).
  Executor(size_t threads, std::string name);
  ~Executor();  // waits for running work, then joins
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  size_t Threads() const;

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

  // Runs work() once on one of the pool's threads and returns at once: for
  // work that outlives its caller. The work must own everything it uses
  // (captured copies or shared owners), since its caller may be gone when
  // it runs. It waits for a free thread of the pool; when the executor is
  // destroyed first, it is destroyed without running (its captures are
  // released all the same), while work already running is waited for.
  // Exceptions are caught and logged as for ForEach. Callers bound how much
  // such work they start.
  void Detach(std::function<void()> work);

  struct Batch;  // one ForEach call's items

 private:
  void Work();

  std::string name_;
  std::mutex mutex_;
  std::condition_variable ready_;
  // Helper slots offered to the pool: a worker taking one runs items of
  // that batch until none is left to start.
  std::deque<std::shared_ptr<Batch>> offers_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace quellith::executor
