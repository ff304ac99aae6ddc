#include "pkg/manager/gather_budget.h"

#include <algorithm>

namespace quellith::manager {
namespace {

// A read is not worth sending for less room than this.
constexpr std::size_t kSmallestRead = std::size_t{64} << 10;

}  // namespace

GatherBudget::GatherBudget(std::size_t total, std::size_t per_read)
    : total_(total), per_read_(std::min(per_read, total)) {}

std::size_t GatherBudget::Reserve() {
  std::unique_lock lock(mutex_);
  for (;;) {
    const std::size_t room = std::min(per_read_, total_ - held_);
    if (room >= std::min(kSmallestRead, per_read_) && room > 0) {
      held_ += room;
      ++in_flight_;
      return room;
    }
    if (in_flight_ == 0) return 0;
    settled_.wait(lock);
  }
}

void GatherBudget::Settle(std::size_t reserved, std::size_t kept) {
  {
    std::lock_guard lock(mutex_);
    held_ -= reserved - std::min(kept, reserved);
    --in_flight_;
  }
  settled_.notify_all();
}

}  // namespace quellith::manager
