// A program's stop, and the waits and calls that end with it.
//
// A program is asked to stop once (SIGINT or SIGTERM, see
// util/common/signals.h) and then ends within a second, whatever it is
// doing: its cycle loop ends, its sleeps wake, and every call to another
// server still in flight (restful::RoundTrip) is cancelled. Only a write
// section, the steps that record one placement, holds the cancellation
// back, and for a short grace at most: those steps are either all done or
// none is started, and when a peer does not answer within the grace they
// are cut as a killed process would cut them, which the placement's own
// order of writes survives.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <stop_token>

namespace quellith::stop {

class Stop {
 public:
  // The longest a write section holds back the cancellation of the calls.
  static constexpr std::chrono::milliseconds kWriteGrace{300};

  explicit Stop(std::chrono::milliseconds grace = kWriteGrace) : grace_(grace) {}
  Stop(const Stop&) = delete;
  Stop& operator=(const Stop&) = delete;

  // Marks the stop at once (Requested(), every Sleep wakes, no write section
  // opens any more), then waits until no write section is open, at most the
  // grace, and cancels the calls (CallToken()). Returns once they are
  // cancelled; a later call returns at once. Safe from any thread.
  void Request();
  // True once Request has begun.
  bool Requested() const;
  // Asked to stop once the calls in flight are to end (Request's last step).
  std::stop_token CallToken() const { return calls_.get_token(); }
  // Waits `duration` (nothing when it is zero or negative) or until the
  // stop is requested, whichever comes first; true when it is requested.
  bool Sleep(std::chrono::milliseconds duration);

  // While one is open (held), a requested stop does not cancel the calls,
  // for at most the grace. Empty (false) when the stop came first: the
  // writes it would guard must not start.
  class WriteSection {
   public:
    WriteSection() = default;
    WriteSection(WriteSection&& other) noexcept : stop_(other.stop_) { other.stop_ = nullptr; }
    WriteSection& operator=(WriteSection&& other) noexcept;
    ~WriteSection() { Close(); }
    explicit operator bool() const { return stop_ != nullptr; }
    // Ends the section before the object goes.
    void Close();

   private:
    friend class Stop;
    explicit WriteSection(Stop* stop) : stop_(stop) {}
    Stop* stop_ = nullptr;
  };
  // Opens a write section, unless the stop has been requested.
  [[nodiscard]] WriteSection OpenWriteSection();

 private:
  const std::chrono::milliseconds grace_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool requested_ = false;
  size_t open_sections_ = 0;
  std::stop_source calls_;
};

// The process's one stop: the signal handling requests it, and so may a
// program that ends on its own. Never destroyed, since threads may still ask
// while the process exits.
Stop& Process();

// Process().Request(), Process().Requested() and Process().Sleep().
void RequestProcessStop();
bool ProcessStopping();
bool SleepUnlessStopping(std::chrono::milliseconds duration);

}  // namespace quellith::stop
