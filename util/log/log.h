// Levelled logging shared by every program: spdlog behind a verbosity gate.
//
// Routine detail is logged only when the verbosity set at start-up reaches a
// level (`if (log::V(5)) log::Info(...)`). Fatal logs the line and ends the
// process with status 255.
#pragma once

#include <spdlog/spdlog.h>

#include <string_view>
#include <utility>

namespace quellith::log {

// Sets the process-wide verbosity threshold; called once by each program's
// start-up before any other thread runs.
void SetVerbosity(int level);
int Verbosity();

// True when detail of the given level is to be logged.
inline bool V(int level) { return Verbosity() >= level; }

template <class... Args>
void Info(fmt::format_string<Args...> format, Args&&... args) {
  spdlog::info(format, std::forward<Args>(args)...);
}
template <class... Args>
void Warning(fmt::format_string<Args...> format, Args&&... args) {
  spdlog::warn(format, std::forward<Args>(args)...);
}
template <class... Args>
void Error(fmt::format_string<Args...> format, Args&&... args) {
  spdlog::error(format, std::forward<Args>(args)...);
}

// Logs the text at critical level, flushes and exits with status 255.
[[noreturn]] void FatalText(std::string_view text);

template <class... Args>
[[noreturn]] void Fatal(fmt::format_string<Args...> format, Args&&... args) {
  FatalText(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace quellith::log
