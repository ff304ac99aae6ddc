#include "util/stop/stop.h"

#include <algorithm>

namespace quellith::stop {
namespace {

// A sleep's longest wait: the clock adds a wait to its nanosecond count as
// is, and a longer one would wrap and end at once. A hundred years is a
// sleep until the stop.
constexpr std::chrono::milliseconds kLongestSleep = std::chrono::hours(24 * 365 * 100);

}  // namespace

void Stop::Request() {
  std::unique_lock lock(mutex_);
  if (requested_) return;
  requested_ = true;
  changed_.notify_all();
  changed_.wait_for(lock, grace_, [&] { return open_sections_ == 0; });
  lock.unlock();
  calls_.request_stop();
}

bool Stop::Requested() const {
  std::lock_guard lock(mutex_);
  return requested_;
}

bool Stop::Sleep(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  if (duration.count() > 0) {
    changed_.wait_for(lock, std::min(duration, kLongestSleep), [&] { return requested_; });
  }
  return requested_;
}

Stop::WriteSection Stop::OpenWriteSection() {
  std::lock_guard lock(mutex_);
  if (requested_) return WriteSection();
  ++open_sections_;
  return WriteSection(this);
}

Stop::WriteSection& Stop::WriteSection::operator=(WriteSection&& other) noexcept {
  if (this != &other) {
    Close();
    stop_ = other.stop_;
    other.stop_ = nullptr;
  }
  return *this;
}

void Stop::WriteSection::Close() {
  if (!stop_) return;
  {
    std::lock_guard lock(stop_->mutex_);
    --stop_->open_sections_;
  }
  stop_->changed_.notify_all();
  stop_ = nullptr;
}

Stop& Process() {
  static auto* process = new Stop;
  return *process;
}

void RequestProcessStop() { Process().Request(); }

bool ProcessStopping() { return Process().Requested(); }

bool SleepUnlessStopping(std::chrono::milliseconds duration) { return Process().Sleep(duration); }

}  // namespace quellith::stop
