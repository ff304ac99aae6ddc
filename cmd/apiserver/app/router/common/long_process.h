// Work bounded by a request's deadline: the caller gets the work's result, or
// RequestError::RequestTimeOut() when the deadline comes first. Work still
// running at the deadline goes on to its end on its own thread; its result
// is dropped and its effects remain.
#pragma once

#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "cmd/apiserver/app/router/common/request_error.h"
#include "util/log/log.h"

namespace quellith::router::common {

using Deadline = std::chrono::steady_clock::time_point;

// `work` runs on a thread of its own and must own everything it reads (take
// copies, not references to the request or its reply): after the deadline
// the caller answers and goes away while the work may still run.
template <class T>
std::expected<T, RequestError> RunningLongProcessWithTimeOut(
    Deadline deadline, std::function<std::expected<T, RequestError>()> work) {
  if (std::chrono::steady_clock::now() >= deadline) {
    log::Info("Operation canceled due to timeout before starting");
    return std::unexpected(RequestError::RequestTimeOut());
  }
  struct Slot {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<std::expected<T, RequestError>> result;
  };
  auto slot = std::make_shared<Slot>();
  try {
    std::thread([slot, deadline, work = std::move(work)] {
      if (std::chrono::steady_clock::now() >= deadline) {
        log::Info("Operation canceled due to timeout done during execution");
        return;
      }
      auto result = work();
      std::lock_guard lock(slot->mutex);
      slot->result.emplace(std::move(result));
      slot->ready.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(RequestError(std::string("start request worker failed, ") + e.what()));
  }
  std::unique_lock lock(slot->mutex);
  if (!slot->ready.wait_until(lock, deadline, [&] { return slot->result.has_value(); })) {
    log::Info("Operation canceled due to timeout after starting");
    return std::unexpected(RequestError::RequestTimeOut());
  }
  return std::move(*slot->result);
}

}  // namespace quellith::router::common
