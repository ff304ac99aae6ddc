// A budget of log lines for what outside callers can make a program log as
// often as they like (the refusals of their requests): within it lines are
// written as they come; beyond it they are counted, and the next line
// written says how many were left out. So a caller repeating a refused
// request thousands of times a second adds a few lines a minute, while an
// occasional refusal is logged whole.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>

#include "util/log/log.h"

namespace quellith::log {

class LineBudget {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // At most `lines` lines in each `period` (counted from the first line of
  // the period). `now` reads the time (tests pass their own).
  LineBudget(int lines, std::chrono::seconds period, Clock now = std::chrono::steady_clock::now);

  // Writes `text` at `level` (as log::Write does, cut to kMaxLineBytes)
  // when this period's budget has room; else counts it. The first line
  // written after some were left out is preceded by one line at warning
  // level: "<n> more lines like the next were left out of the log since
  // <seconds>s ago". Thread-safe.
  void Write(Level level, std::string_view text);

 private:
  const int lines_;
  const std::chrono::seconds period_;
  const Clock now_;
  std::mutex mutex_;
  std::chrono::steady_clock::time_point period_start_{};
  std::chrono::steady_clock::time_point first_left_out_{};
  bool started_ = false;
  int written_ = 0;
  uint64_t left_out_ = 0;
};

}  // namespace quellith::log
