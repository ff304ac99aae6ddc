#include "cmd/apiserver/app/router/roles/code_limit.h"

#include <algorithm>
#include <utility>

#include "util/log/log.h"

namespace quellith::serverendsideapi {

WrongCodeLimit::WrongCodeLimit(WrongCodeLimitSettings settings) : settings_(std::move(settings)) {
  settings_.capacity = std::max<size_t>(settings_.capacity, 1);
  settings_.server_wrong = std::max(settings_.server_wrong, 1);
}

std::chrono::steady_clock::time_point WrongCodeLimit::Now() const {
  return settings_.now ? settings_.now() : std::chrono::steady_clock::now();
}

std::optional<std::chrono::steady_clock::duration> WrongCodeLimit::ServerWait(
    std::chrono::steady_clock::time_point now) {
  while (!server_wrongs_.empty() && now - server_wrongs_.front() >= settings_.server_window) {
    server_wrongs_.pop_front();
  }
  if (std::cmp_less(server_wrongs_.size(), settings_.server_wrong)) return std::nullopt;
  return server_wrongs_.front() + settings_.server_window - now;
}

std::optional<CodeRefusal> WrongCodeLimit::Refused(std::string_view address) {
  std::lock_guard lock(mutex_);
  const auto now = Now();
  if (auto wait = ServerWait(now)) return CodeRefusal{.wait = *wait, .whole_server = true};
  auto found = entries_.find(address);
  if (found == entries_.end()) return std::nullopt;
  if (found->second.refused_until <= now) return std::nullopt;
  return CodeRefusal{.wait = found->second.refused_until - now};
}

bool WrongCodeLimit::MakeRoom(std::chrono::steady_clock::time_point now) {
  if (entries_.size() < settings_.capacity) return true;
  for (auto age = ages_.begin(); age != ages_.end(); ++age) {
    auto found = entries_.find(*age);
    if (found->second.refused_until > now) continue;
    entries_.erase(found);
    ages_.erase(age);
    return true;
  }
  return false;
}

void WrongCodeLimit::Wrong(std::string_view address) {
  std::lock_guard lock(mutex_);
  const auto now = Now();
  if (!ServerWait(now)) {
    server_wrongs_.push_back(now);
    if (auto wait = ServerWait(now)) {
      log::Error(
          "too many wrong verification codes: {} within {}s from all addresses, every other node "
          "is refused for {}s.",
          server_wrongs_.size(),
          std::chrono::ceil<std::chrono::seconds>(settings_.server_window).count(),
          std::chrono::ceil<std::chrono::seconds>(*wait).count());
    }
  }
  auto found = entries_.find(address);
  if (found == entries_.end()) {
    if (!MakeRoom(now)) return;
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
