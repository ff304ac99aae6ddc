#include "cmd/apiserver/app/router/externalapi/sdk_jobs.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "util/log/log.h"
#include "util/result/echo.h"

namespace quellith::router::externalapi {
namespace {

std::string Describe(const SdkClient& client) {
  return fmt::format("address={} application={} action={}", client.address,
                     Echo(client.application), Echo(client.action));
}

}  // namespace

SdkJobs::SdkJobs(SdkJobLimits limits) : limits_(limits) {}

SdkJobs::~SdkJobs() {
  std::lock_guard guard(ender_mutex_);
  ender_.request_stop();
  changed_.notify_all();
  if (ender_.joinable()) ender_.join();
}

void SdkJobs::StartEnder() {
  {
    std::lock_guard lock(mutex_);
    if (ender_running_) return;
    ender_running_ = true;
  }
  std::lock_guard guard(ender_mutex_);
  // The thread before, if any, has left its loop; the assignment joins it.
  ender_ = std::jthread([this](std::stop_token stop) { EndExpired(stop); });
}

std::size_t SdkJobs::HeldBy(const std::string& address) const {
  return static_cast<std::size_t>(std::count_if(
      entries_.begin(), entries_.end(),
      [&](const auto& entry) { return entry.first.address == address; }));
}

std::size_t SdkJobs::Held() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

Result<SdkJobClaim> SdkJobs::Claim(const SdkClient& client) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(client);
  if (found != entries_.end()) {
    Entry& entry = found->second;
    if (entry.busy) {
      return std::unexpected(fmt::format(
          "a get-ip call of {} is still being answered, please try again later",
          Describe(client)));
    }
    entry.busy = true;
    return SdkJobClaim{.job = entry.job, .ip = entry.ip};
  }
  if (const std::size_t held = HeldBy(client.address); held >= limits_.per_address) {
    return std::unexpected(fmt::format(
        "address {} holds {} SDK jobs already, at most {} per address, please try again once "
        "one has ended",
        client.address, held, limits_.per_address));
  }
  if (entries_.size() >= limits_.total) {
    return std::unexpected(fmt::format(
        "{} SDK jobs are held already, at most {} on this server, please try again once one has "
        "ended",
        entries_.size(), limits_.total));
  }
  entries_.emplace(client, Entry{.busy = true, .expires = Clock::now() + limits_.lifetime});
  return SdkJobClaim{};
}

void SdkJobs::Keep(const SdkClient& client, std::string job, std::string ip, EndJob end) {
  {
    std::lock_guard lock(mutex_);
    Entry& entry = entries_[client];
    entry.job = std::move(job);
    entry.ip = std::move(ip);
    entry.end = std::move(end);
    entry.busy = false;
    entry.expires = Clock::now() + limits_.lifetime;
    ++changes_;
  }
  changed_.notify_all();
  StartEnder();
}

void SdkJobs::Drop(const SdkClient& client) {
  {
    std::lock_guard lock(mutex_);
    entries_.erase(client);
    ++changes_;
  }
  changed_.notify_all();
}

void SdkJobs::EndExpired(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    // Expired places stay counted (busy) until their job has ended, so that
    // the jobs held never pass the bounds, not even for a moment.
    std::vector<std::pair<SdkClient, Entry>> ended;
    auto next = Clock::time_point::max();
    const auto now = Clock::now();
    for (auto& [client, entry] : entries_) {
      if (entry.busy) continue;  // looked at again once its call ends
      if (entry.expires <= now) {
        entry.busy = true;
        ended.emplace_back(client, entry);
      } else {
        next = std::min(next, entry.expires);
      }
    }
    if (!ended.empty()) {
      lock.unlock();
      for (const auto& [client, entry] : ended) {
        if (stop.stop_requested()) break;
        if (entry.job.empty() || !entry.end) continue;
        log::Info("GetIp job={} was not asked for within {} ms, ending it.", Echo(entry.job),
                  limits_.lifetime.count());
        entry.end();
      }
      lock.lock();
      for (const auto& [client, entry] : ended) entries_.erase(client);
      continue;
    }
    if (entries_.empty()) break;
    const std::uint64_t seen = changes_;
    const auto changed = [&] { return changes_ != seen; };
    if (next == Clock::time_point::max()) {
      changed_.wait(lock, stop, changed);
    } else {
      changed_.wait_until(lock, stop, next, changed);
    }
  }
  ender_running_ = false;
}

}  // namespace quellith::router::externalapi
