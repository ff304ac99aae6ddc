// Internal to util/db: a lock handed to its waiters in the order they asked
// for it (a ticket lock), so that no waiter loses the race many times in a
// row as the writers polling SQLite's busy handler do.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace quellith::db {

class WriteQueue {
 public:
  // Waits for this caller's turn; every earlier caller has called Leave.
  void Enter() {
    std::unique_lock lock(mu_);
    const uint64_t mine = next_++;
    turns_[mine % kWakeSlots].wait(lock, [&] { return serving_ == mine; });
  }
  // Hands the turn to the next waiter; only the caller whose turn it is.
  void Leave() {
    uint64_t next = 0;
    {
      std::lock_guard lock(mu_);
      next = ++serving_;
    }
    // Wakes the next waiter only (and any that share its slot), not every
    // waiter to find out whose turn it is.
    turns_[next % kWakeSlots].notify_all();
  }
  // Whether someone waits behind the caller whose turn it is.
  bool HasWaiters() {
    std::lock_guard lock(mu_);
    return next_ - serving_ > 1;
  }

  // Holds the turn for a scope; an inactive one holds nothing.
  class Turn {
   public:
    Turn(WriteQueue& queue, bool active) : queue_(active ? &queue : nullptr) {
      if (queue_ != nullptr) queue_->Enter();
    }
    ~Turn() {
      if (queue_ != nullptr) queue_->Leave();
    }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

   private:
    WriteQueue* queue_;
  };

 private:
  static constexpr std::size_t kWakeSlots = 64;
  std::mutex mu_;
  std::array<std::condition_variable, kWakeSlots> turns_;
  uint64_t next_ = 0;
  uint64_t serving_ = 0;
};

}  // namespace quellith::db
