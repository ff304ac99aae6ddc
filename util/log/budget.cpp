#include "util/log/budget.h"

#include <utility>

namespace quellith::log {

LineBudget::LineBudget(int lines, std::chrono::seconds period, Clock now)
    : lines_(lines), period_(period), now_(std::move(now)) {}

void LineBudget::Write(Level level, std::string_view text) {
  // Written under the lock, so that a count of lines left out stands just
  // before the line it speaks of.
  std::lock_guard lock(mutex_);
  const auto now = now_();
  if (!started_ || now - period_start_ >= period_) {
    started_ = true;
    period_start_ = now;
    written_ = 0;
  }
  if (written_ >= lines_) {
    if (left_out_ == 0) first_left_out_ = now;
    ++left_out_;
    return;
  }
  ++written_;
  if (const uint64_t left_out = std::exchange(left_out_, 0); left_out > 0) {
    log::Warning("{} more lines like the next were left out of the log since {}s ago", left_out,
                 std::chrono::duration_cast<std::chrono::seconds>(now - first_left_out_).count());
  }
  log::Write(level, text);
}

}  // namespace quellith::log
