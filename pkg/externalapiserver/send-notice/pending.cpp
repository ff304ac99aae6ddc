#include "pkg/externalapiserver/send-notice/pending.h"

#include <fmt/format.h>

#include <utility>

namespace quellith::sendnotice {

PendingConsents::Hold::Hold(PendingConsents* owner, std::string origin)
    : owner_(owner), origin_(std::move(origin)) {}

PendingConsents::Hold::Hold(Hold&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), origin_(std::move(other.origin_)) {}

PendingConsents::Hold::~Hold() {
  if (owner_ != nullptr) owner_->Release(origin_);
}

Result<PendingConsents::Hold> PendingConsents::Acquire(std::string_view origin) {
  std::lock_guard lock(mutex_);
  if (waiting_.contains(origin)) {
    return std::unexpected(
        fmt::format("a consent request from {} already waits for an answer", origin));
  }
  if (waiting_.size() >= limit_) {
    return std::unexpected(
        fmt::format("{} consent requests already wait for an answer", waiting_.size()));
  }
  waiting_.emplace(origin);
  return Hold(this, std::string(origin));
}

void PendingConsents::Release(const std::string& origin) {
  std::lock_guard lock(mutex_);
  waiting_.erase(origin);
}

}  // namespace quellith::sendnotice
