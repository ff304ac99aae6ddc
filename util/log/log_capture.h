// Captures what the process logs while it lives, at a chosen verbosity
// (5 turns the statement log of the store handles on), for tests that check
// log lines or that secrets stay out of them:
//
//   log::LogCapture logs(5);
//   ... operations ...
//   EXPECT_THAT(logs.Text(), Not(HasSubstr("hunter2")));
#pragma once

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include "util/log/log.h"

namespace quellith::log {

class LogCapture {
 public:
  explicit LogCapture(int verbosity = 0)
      : sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(out_)), previous_(Verbosity()) {
    spdlog::default_logger()->sinks().push_back(sink_);
    SetVerbosity(verbosity);
  }
  ~LogCapture() {
    SetVerbosity(previous_);
    auto& sinks = spdlog::default_logger()->sinks();
    std::erase(sinks, sink_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string Text() const {
    sink_->flush();
    return out_.str();
  }

 private:
  std::ostringstream out_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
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
