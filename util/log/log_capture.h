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

}  // namespace quellith::log
