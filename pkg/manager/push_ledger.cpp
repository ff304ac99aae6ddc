#include "pkg/manager/push_ledger.h"

#include <algorithm>
#include <functional>

namespace quellith::manager {
namespace {

// `at` less `span`, saturating at the earliest instant.
v1::Time Before(const v1::Time& at, std::chrono::nanoseconds span) {
  const int64_t nanos = at.UnixNanos();
  const int64_t back = span.count();
  return v1::Time::FromUnixNanos(nanos < INT64_MIN + back ? INT64_MIN : nanos - back);
}

}  // namespace

std::vector<uint64_t> SecretMarks(const std::vector<v1::DBSecret>& secrets) {
  std::vector<uint64_t> marks;
  marks.reserve(secrets.size());
  for (const auto& secret : secrets) marks.push_back(std::hash<std::string>{}(secret.Secret));
  return marks;
}

PushLedger::PushLedger(Clock clock) : clock_(std::move(clock)) {}

v1::Time PushLedger::Now() const { return clock_ ? clock_() : v1::Time::Now(); }

void PushLedger::BeginPush(const Members& members) {
  const int64_t oldest = Before(Now(), kRefreshEvery).UnixNanos();
  std::lock_guard lock(mu_);
  std::erase_if(members_, [&](const auto& held) {
    const bool listed = std::any_of(members.begin(), members.end(),
                                    [&](const auto& member) { return member.IP == held.first; });
    return !listed || held.second.born.UnixNanos() <= oldest;
  });
}

void PushLedger::Forget(const std::string& ip) {
  std::lock_guard lock(mu_);
  members_.erase(ip);
}

void PushLedger::Clear() {
  std::lock_guard lock(mu_);
  members_.clear();
}

void PushLedger::AckStore(const std::string& ip, std::vector<uint64_t> marks) {
  std::lock_guard lock(mu_);
  EntryFor(ip).store = std::set<uint64_t>(marks.begin(), marks.end());
}

bool PushLedger::CheckStore(const std::string& ip, const std::vector<uint64_t>& marks) {
  const std::set<uint64_t> held(marks.begin(), marks.end());
  std::lock_guard lock(mu_);
  auto entry = members_.find(ip);
  if (entry == members_.end()) return false;
  const auto& acked = entry->second.store;
  if (std::all_of(acked.begin(), acked.end(), [&](uint64_t mark) { return held.contains(mark); }))
    return false;
  members_.erase(entry);
  return true;
}

PushLedger::Entry& PushLedger::EntryFor(const std::string& ip) {
  auto [at, added] = members_.try_emplace(ip);
  if (added) at->second.born = Now();
  return at->second;
}

std::optional<v1::Time> PushLedger::JobsSince(const std::string& ip) const {
  std::lock_guard lock(mu_);
  auto held = members_.find(ip);
  if (held == members_.end()) return std::nullopt;
  return held->second.jobsSince;
}

void PushLedger::AckJobs(const std::string& ip, v1::Time read_start) {
  std::lock_guard lock(mu_);
  EntryFor(ip).jobsSince = Before(read_start, kJobsReadMargin);
}

std::vector<size_t> PushLedger::Unacknowledged(const std::string& ip, const std::string& type,
                                               const std::vector<uint64_t>& digests) const {
  std::vector<size_t> missing;
  std::lock_guard lock(mu_);
  const std::set<uint64_t>* acked = nullptr;
  if (auto held = members_.find(ip); held != members_.end()) {
    if (auto rows = held->second.rows.find(type); rows != held->second.rows.end())
      acked = &rows->second;
  }
  for (size_t i = 0; i < digests.size(); ++i)
    if (acked == nullptr || !acked->contains(digests[i])) missing.push_back(i);
  return missing;
}

void PushLedger::AckRows(const std::string& ip, const std::string& type,
                         const std::vector<uint64_t>& digests) {
  std::lock_guard lock(mu_);
  EntryFor(ip).rows[type] = std::set<uint64_t>(digests.begin(), digests.end());
}

}  // namespace quellith::manager
