#include "pkg/externalapiserver/send-notice/pending.h"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <array>
#include <cstring>
#include <utility>

namespace quellith::sendnotice {

std::string ConsentRangeOf(std::string_view address) {
  const std::string text(address);
  std::array<unsigned char, 16> bytes{};
  if (inet_pton(AF_INET, text.c_str(), bytes.data()) == 1) {
    return fmt::format("{}.{}.{}.0/24", bytes[0], bytes[1], bytes[2]);
  }
  if (inet_pton(AF_INET6, text.c_str(), bytes.data()) == 1) {
    std::memset(bytes.data() + 8, 0, 8);
    char shown[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, bytes.data(), shown, sizeof shown);
    return std::string(shown) + "/64";
  }
  return text;
}

PendingConsents::Hold::Hold(PendingConsents* owner, std::string origin)
    : owner_(owner), origin_(std::move(origin)) {}

PendingConsents::Hold::Hold(Hold&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), origin_(std::move(other.origin_)) {}

PendingConsents::Hold::~Hold() {
  if (owner_ != nullptr) owner_->Release(origin_);
}

Result<PendingConsents::Hold> PendingConsents::Acquire(std::string_view origin) {
  const std::string range = ConsentRangeOf(origin);
  std::lock_guard lock(mutex_);
  if (waiting_.contains(origin)) {
    return std::unexpected(
        fmt::format("a consent request from {} already waits for an answer", origin));
  }
  if (waiting_.size() >= limit_) {
    return std::unexpected(
        fmt::format("{} consent requests already wait for an answer", waiting_.size()));
  }
  std::size_t& in_range = per_range_waiting_[range];
  if (in_range >= per_range_) {
    return std::unexpected(fmt::format(
        "{} consent requests from {} already wait for an answer, please try again later",
        in_range, range));
  }
  ++in_range;
  waiting_.emplace(origin);
  return Hold(this, std::string(origin));
}

void PendingConsents::Release(const std::string& origin) {
  std::lock_guard lock(mutex_);
  if (waiting_.erase(origin) == 0) return;
  auto range = per_range_waiting_.find(ConsentRangeOf(origin));
  if (range != per_range_waiting_.end() && --range->second == 0) per_range_waiting_.erase(range);
}

}  // namespace quellith::sendnotice
