// Internal to util/db: the connection pool behind a Store. Include only from
// this package's sources: it pulls in SOCI.
//
// Connections are opened on demand up to max_open; an idle open connection
// is always lent before a new one is opened (SOCI's own connection_pool
// lends the lowest free slot, which would reopen connections while open ones
// sit idle); a connection given back while max_idle others are idle is
// closed, and one past its lifetime or idle time is reopened before use.
#pragma once

#include <soci/session.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "util/db/store.h"
#include "util/result/result.h"

namespace quellith::db {

class Pool {
 public:
  // Opens one connection on a fresh session; throws on failure.
  using Opener = std::function<void(soci::session&)>;

  Pool(PoolLimits limits, Opener opener);
  ~Pool();

  // A connection lent to one caller; given back when the lease ends.
  class Lease {
   public:
    Lease(Lease&& other) noexcept : pool_(other.pool_), pos_(other.pos_), broken_(other.broken_) {
      other.pool_ = nullptr;
    }
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    soci::session& session();
    // What the store keeps beside this connection (its prepared statements);
    // dropped before the connection closes, never shared with another one.
    std::shared_ptr<void>& attachment();
    // The connection is unusable: close it instead of keeping it.
    void MarkBroken() { broken_ = true; }

   private:
    friend class Pool;
    Lease(Pool* pool, std::size_t pos) : pool_(pool), pos_(pos) {}
    Pool* pool_;
    std::size_t pos_;
    bool broken_ = false;
  };

  // Waits for a free slot and opens its connection when needed; on a thread
  // that must not wait (see util/nowait), fails at once.
  Result<Lease> Acquire();

  // Waits until every lease has ended, then closes every connection; later
  // Acquire calls fail.
  void CloseAll();
  bool closed() const;

 private:
  using Clock = std::chrono::steady_clock;
  struct Slot {
    std::unique_ptr<soci::session> session = std::make_unique<soci::session>();
    std::shared_ptr<void> attachment;
    bool open = false;
    bool leased = false;
    Clock::time_point opened{};
    Clock::time_point last_used{};
  };

  void GiveBack(std::size_t pos, bool broken);
  bool Expired(const Slot& slot, Clock::time_point now) const;
  static void CloseSession(Slot& slot);

  PoolLimits limits_;
  Opener opener_;
  mutable std::mutex mu_;
  std::condition_variable freed_;
  std::vector<Slot> slots_;
  bool closed_ = false;
};

}  // namespace quellith::db
