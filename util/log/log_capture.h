// Captures what the process logs while it lives, at a chosen verbosity
// (5 turns the statement log of the store handles on), for tests that check
// log lines or that secrets stay out of them:
//
//   log::LogCapture logs(5);
//   ... operations ...
//   EXPECT_THAT(logs.Text(), Not(HasSubstr("hunter2")));
#pragma once

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "util/log/log.h"

namespace quellith::log {
namespace capture_detail {

// The lines of one capture, read under the sink's own lock so that a test
// may look while other threads log.
class TextSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::string Text() {
    std::lock_guard lock(mutex_);
    return text_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& message) override {
    spdlog::memory_buf_t line;
    formatter_->format(message, line);
    text_.append(line.data(), line.size());
  }
  void flush_() override {}

 private:
  std::string text_;
};

// One sink on the default logger that captures join and leave under its
// lock. Changing the logger's own sink list races with threads that log
// (they walk it unlocked), and a capture leaving it could still be written
// by a thread that was in the middle of a line. The hub is placed before
// main, while no other thread logs; a program under test that replaced the
// default logger gets it again at the next capture.
inline std::shared_ptr<spdlog::sinks::dist_sink_mt> Hub() {
  static const auto hub = std::make_shared<spdlog::sinks::dist_sink_mt>();
  auto& sinks = spdlog::default_logger()->sinks();
  if (std::find(sinks.begin(), sinks.end(), hub) == sinks.end()) sinks.push_back(hub);
  return hub;
}
inline const bool kHubPlacedBeforeMain = (Hub(), true);

}  // namespace capture_detail

class LogCapture {
 public:
  explicit LogCapture(int verbosity = 0)
      : sink_(std::make_shared<capture_detail::TextSink>()), previous_(Verbosity()) {
    capture_detail::Hub()->add_sink(sink_);
    SetVerbosity(verbosity);
  }
  ~LogCapture() {
    SetVerbosity(previous_);
    capture_detail::Hub()->remove_sink(sink_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string Text() const { return sink_->Text(); }

 private:
  std::shared_ptr<capture_detail::TextSink> sink_;
  int previous_;
};

// True when `number` (a run of digits) stands in `text` as a number of its
// own. A short numeric secret's digits turn up by chance inside longer
// numbers of a log (a port, a duration, a timestamp's fraction); those are
// not mentions. A dot between digits joins them into one number.
inline bool MentionsNumber(std::string_view text, std::string_view number) {
  auto digit = [&](size_t at) { return at < text.size() && text[at] >= '0' && text[at] <= '9'; };
  auto joins = [&](size_t at, size_t beyond) {
    return digit(at) || (at < text.size() && text[at] == '.' && digit(beyond));
  };
  for (size_t at = text.find(number); at != std::string_view::npos;
       at = text.find(number, at + 1)) {
    const size_t end = at + number.size();
    const bool joined_before = at > 0 && joins(at - 1, at >= 2 ? at - 2 : text.size());
    const bool joined_after = joins(end, end + 1);
    if (!joined_before && !joined_after) return true;
  }
  return false;
}

}  // namespace quellith::log
