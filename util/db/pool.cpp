#include "util/db/pool.h"

#include <soci/error.h>

#include <algorithm>
#include <exception>

#include "util/nowait/nowait.h"

namespace quellith::db {

Pool::Pool(PoolLimits limits, Opener opener)
    : limits_(limits),
      opener_(std::move(opener)),
      slots_(std::max<std::size_t>(limits.max_open, 1)) {}

Pool::~Pool() { CloseAll(); }

bool Pool::Expired(const Slot& slot, Clock::time_point now) const {
  if (limits_.max_lifetime.count() > 0 && now - slot.opened >= limits_.max_lifetime) return true;
  if (limits_.max_idle_time.count() > 0 && now - slot.last_used >= limits_.max_idle_time) {
    return true;
  }
  return false;
}

void Pool::CloseSession(Slot& slot) {
  // Statements prepared on the connection go first: they belong to it.
  slot.attachment.reset();
  try {
    slot.session->close();
  } catch (const std::exception&) {
    // Nothing more to do with a connection that is being dropped.
  }
}

Result<Pool::Lease> Pool::Acquire() {
  if (!nowait::MayWait()) {
    return std::unexpected(std::string("a database connection waits, and this thread must not"));
  }
  std::size_t pos = 0;
  bool open = false;
  bool reopen = false;
  {
    std::unique_lock lock(mu_);
    auto free_slot = [&]() -> std::ptrdiff_t {
      // An open idle connection first, the most recently used one.
      std::ptrdiff_t best = -1;
      for (std::size_t i = 0; i < slots_.size(); ++i) {
        const Slot& s = slots_[i];
        if (s.leased) continue;
        if (best < 0) {
          best = static_cast<std::ptrdiff_t>(i);
          continue;
        }
        const Slot& b = slots_[best];
        if ((s.open && !b.open) || (s.open && b.open && s.last_used > b.last_used)) {
          best = static_cast<std::ptrdiff_t>(i);
        }
      }
      return best;
    };
    std::ptrdiff_t found = -1;
    freed_.wait(lock, [&] { return closed_ || (found = free_slot()) >= 0; });
    if (closed_) return std::unexpected(std::string("database is closed"));
    pos = static_cast<std::size_t>(found);
    Slot& slot = slots_[pos];
    slot.leased = true;
    open = slot.open;
    reopen = open && Expired(slot, Clock::now());
  }
  Lease lease(this, pos);
  soci::session& session = *slots_[pos].session;
  if (reopen) {
    CloseSession(slots_[pos]);
    std::lock_guard lock(mu_);
    slots_[pos].open = false;
    open = false;
  }
  if (!open) {
    try {
      opener_(session);
    } catch (const soci::soci_error& e) {
      // The message alone: SOCI's context may quote the connection string.
      lease.MarkBroken();
      return std::unexpected(e.get_error_message());
    } catch (const std::exception& e) {
      lease.MarkBroken();
      return std::unexpected(std::string(e.what()));
    }
    std::lock_guard lock(mu_);
    slots_[pos].open = true;
    slots_[pos].opened = Clock::now();
  }
  return lease;
}

void Pool::GiveBack(std::size_t pos, bool broken) {
  bool close = broken;
  {
    std::lock_guard lock(mu_);
    const Slot& slot = slots_[pos];
    if (!close && slot.open) {
      const auto idle = std::count_if(slots_.begin(), slots_.end(), [&](const Slot& other) {
        return &other != &slot && other.open && !other.leased;
      });
      close = static_cast<std::size_t>(idle) >= limits_.max_idle;
    }
  }
  if (close) CloseSession(slots_[pos]);
  {
    std::lock_guard lock(mu_);
    Slot& slot = slots_[pos];
    if (close) slot.open = false;
    slot.leased = false;
    slot.last_used = Clock::now();
  }
  freed_.notify_all();
}

void Pool::CloseAll() {
  std::unique_lock lock(mu_);
  closed_ = true;
  freed_.notify_all();
  // Wait for the leases still running, then close.
  freed_.wait(lock, [&] {
    return std::none_of(slots_.begin(), slots_.end(), [](const Slot& s) { return s.leased; });
  });
  for (Slot& slot : slots_) {
    if (!slot.open) continue;
    CloseSession(slot);
    slot.open = false;
  }
}

bool Pool::closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

Pool::Lease::~Lease() {
  if (pool_ != nullptr) pool_->GiveBack(pos_, broken_);
}

soci::session& Pool::Lease::session() { return *pool_->slots_[pos_].session; }

std::shared_ptr<void>& Pool::Lease::attachment() { return pool_->slots_[pos_].attachment; }

}  // namespace quellith::db
