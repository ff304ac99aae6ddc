#include "pkg/externalapiserver/server-end-side-api/code_limit.h"

#include <algorithm>

namespace quellith::serverendsideapi {

WrongCodeLimit::WrongCodeLimit(WrongCodeLimitSettings settings) : settings_(std::move(settings)) {
  settings_.capacity = std::max<size_t>(settings_.capacity, 1);
}

std::chrono::steady_clock::time_point WrongCodeLimit::Now() const {
  return settings_.now ? settings_.now() : std::chrono::steady_clock::now();
}

std::optional<std::chrono::steady_clock::duration> WrongCodeLimit::Refused(
    std::string_view address) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(address);
  if (found == entries_.end()) return std::nullopt;
  const auto now = Now();
  if (found->second.refused_until <= now) return std::nullopt;
  return found->second.refused_until - now;
}

void WrongCodeLimit::Wrong(std::string_view address) {
  std::lock_guard lock(mutex_);
  const auto now = Now();
  auto found = entries_.find(address);
  if (found == entries_.end()) {
    if (entries_.size() >= settings_.capacity) {
      entries_.erase(ages_.front());
      ages_.pop_front();
    }
    ages_.emplace_back(address);
    found = entries_.emplace(std::string(address), Entry{.age = std::prev(ages_.end())}).first;
  } else {
    ages_.splice(ages_.end(), ages_, found->second.age);
  }
  Entry& entry = found->second;
  // The window runs from the last wrong code or the end of the last
  // refusal, whichever is later: a long refusal does not wipe the count.
  const auto since = std::max(entry.last_wrong, entry.refused_until);
  if (entry.wrong > 0 && now - since > settings_.window) entry.wrong = 0;
  entry.wrong = std::min(entry.wrong + 1, 1 << 20);
  entry.last_wrong = now;
  if (entry.wrong < settings_.free_wrong) return;
  auto block = settings_.first_block;
  for (int extra = entry.wrong - settings_.free_wrong; extra > 0 && block < settings_.longest;
       --extra) {
    block *= 2;
  }
  entry.refused_until = now + std::min(block, settings_.longest);
}

void WrongCodeLimit::Right(std::string_view address) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(address);
  if (found == entries_.end()) return;
  ages_.erase(found->second.age);
  entries_.erase(found);
}

}  // namespace quellith::serverendsideapi
