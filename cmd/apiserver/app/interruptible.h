// Start-up steps that a signal can cut short.
//
// Opening a database can block for as long as its host lets it (a MySQL
// host that accepts and never answers), and reading the configuration can
// block on a pipe. The signal waiter only requests a stop; so that start-up
// reacts to it at once, each blocking step runs on a thread of its own
// while the start-up thread waits for whichever comes first.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <utility>

namespace quellith::apiserver_app {

// Runs `step` (callable without arguments, returning a value) on a thread
// of its own and waits until it returns or `stop` is requested. Gives the
// step's value, or nullopt when the stop came first (the step is then not
// started if the stop was already requested). After nullopt the step may
// still be running: its state is shared with its thread and stays valid,
// and the caller is expected to end the process without waiting for it.
// `step` must own what it uses (capture by value).
template <class Step>
std::optional<std::invoke_result_t<Step&>> RunUnlessStopped(std::stop_token stop, Step step) {
  using Value = std::invoke_result_t<Step&>;
  struct Shared {
    std::mutex mutex;
    std::condition_variable_any finished;
    std::optional<Value> result;
  };
  if (stop.stop_requested()) return std::nullopt;
  auto shared = std::make_shared<Shared>();
  std::thread worker([shared, step = std::move(step)]() mutable {
    pthread_setname_np(pthread_self(), "startup-step");
    Value value = step();
    {
      std::lock_guard lock(shared->mutex);
      shared->result.emplace(std::move(value));
    }
    shared->finished.notify_all();
  });
  {
    std::unique_lock lock(shared->mutex);
    shared->finished.wait(lock, stop, [&] { return shared->result.has_value(); });
    if (!shared->result) {
      worker.detach();
      return std::nullopt;
    }
  }
  worker.join();
  return std::move(*shared->result);
}

}  // namespace quellith::apiserver_app
