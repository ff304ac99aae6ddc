// Work bounded by a request's deadline: the caller gets the work's result, or
// RequestTimeOut() when the deadline comes first. The work runs
// on the program's executor as work that may outlive the request: still
// running at the deadline, it goes on to its end (or to the executor's
// stop); its result is dropped and its effects remain. A full executor
// refuses at once with its own text.
#pragma once

#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

#include "cmd/apiserver/app/router/common/request_error.h"
#include "util/executor/executor.h"
#include "util/log/log.h"

namespace quellith::router::common {

using Deadline = std::chrono::steady_clock::time_point;

// `work` must own everything it reads (take copies, not references to the
// request or its reply): after the deadline the caller answers and goes
// away while the work may still run. Its stop token is requested when the
// executor stops (the server's shutdown); long work checks it between
// steps. Work that has not started by the deadline does not run.
template <class T>
Result<T> RunningLongProcessWithTimeOut(
    executor::Executor& pool, Deadline deadline,
    std::function<Result<T>(std::stop_token)> work) {
  if (std::chrono::steady_clock::now() >= deadline) {
    log::Info("Operation canceled due to timeout before starting");
    return std::unexpected(RequestTimeOut());
  }
  struct Slot {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<Result<T>> result;
  };
  auto slot = std::make_shared<Slot>();
  auto queued = pool.Submit([slot, deadline, work = std::move(work)](std::stop_token stop) {
    if (std::chrono::steady_clock::now() >= deadline) {
      log::Info("Operation canceled due to timeout done during execution");
      return;
    }
    auto result = work(std::move(stop));
    std::lock_guard lock(slot->mutex);
    slot->result.emplace(std::move(result));
    slot->ready.notify_all();
  });
  if (!queued) return ErrorOf(queued);
  std::unique_lock lock(slot->mutex);
  if (!slot->ready.wait_until(lock, deadline, [&] { return slot->result.has_value(); })) {
    log::Info("Operation canceled due to timeout after starting");
    return std::unexpected(RequestTimeOut());
  }
  return std::move(*slot->result);
}

// The same for work that needs no stop token.
template <class T>
Result<T> RunningLongProcessWithTimeOut(
    executor::Executor& pool, Deadline deadline,
    std::function<Result<T>()> work) {
  return RunningLongProcessWithTimeOut<T>(
      pool, deadline,
      std::function<Result<T>(std::stop_token)>(
          [work = std::move(work)](std::stop_token) { return work(); }));
}

}  // namespace quellith::router::common
