#include "pkg/externalapiserver/send-notice/notice_limit.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <utility>

namespace quellith::sendnotice {

Outcome CheckNoticeSize(const NoticeInfo& info, std::string_view address) {
  const std::size_t bytes = info.AppNameKey.size() + info.Summary.size() + info.Message.size();
  if (bytes <= kMaxNoticeBytes) return {};
  return std::unexpected(
      fmt::format("the notice from {} holds {} bytes of text, at most {} are shown.", address,
                  bytes, kMaxNoticeBytes));
}

PlainNoticeLimit::PlainNoticeLimit(NoticeLimitSettings settings) : settings_(std::move(settings)) {
  settings_.per_address = std::max(settings_.per_address, 1);
  settings_.total = std::max(settings_.total, 1);
}

void PlainNoticeLimit::Expire(Times& times, std::chrono::steady_clock::time_point now) const {
  while (!times.empty() && now - times.front() >= settings_.window) times.pop_front();
}

std::string PlainNoticeLimit::WaitText(const Times& times,
                                       std::chrono::steady_clock::time_point now) const {
  const auto wait = times.front() + settings_.window - now;
  return fmt::format("{}s", std::chrono::ceil<std::chrono::seconds>(wait).count());
}

Outcome PlainNoticeLimit::Admit(std::string_view address) {
  std::lock_guard lock(mutex_);
  const auto now = settings_.now ? settings_.now() : std::chrono::steady_clock::now();
  Expire(all_, now);
  for (auto entry = by_address_.begin(); entry != by_address_.end();) {
    Expire(entry->second, now);
    entry = entry->second.empty() ? by_address_.erase(entry) : std::next(entry);
  }
  auto found = by_address_.find(address);
  if (found != by_address_.end() &&
      std::cmp_greater_equal(found->second.size(), settings_.per_address)) {
    return std::unexpected(fmt::format(
        "too many notices from {}, at most {} a minute are shown, please try again in {}.", address,
        settings_.per_address, WaitText(found->second, now)));
  }
  if (std::cmp_greater_equal(all_.size(), settings_.total)) {
    return std::unexpected(fmt::format(
        "too many notices from other nodes, at most {} a minute are shown, please try again in {}.",
        settings_.total, WaitText(all_, now)));
  }
  all_.push_back(now);
  if (found == by_address_.end()) found = by_address_.emplace(std::string(address), Times{}).first;
  found->second.push_back(now);
  return {};
}

}  // namespace quellith::sendnotice
