// Levelled logging shared by every program: spdlog behind a verbosity gate.
//
// Routine detail is logged only when the verbosity set at start-up reaches a
// level (`if (log::V(5)) log::Info(...)`). Fatal logs the line and ends the
// process with status 255. This header keeps spdlog out of the many files
// that log: lines are formatted here with fmt and written by log.cpp.
#pragma once

#include <fmt/format.h>

#include <string_view>
#include <utility>

namespace quellith::log {

// Sets the process-wide verbosity threshold; called once by each program's
// start-up before any other thread runs.
void SetVerbosity(int level);
int Verbosity();

// True when detail of the given level is to be logged.
inline bool V(int level) { return Verbosity() >= level; }

enum class Level { kInfo, kWarning, kError };

// Writes one formatted line at the level.
void Write(Level level, std::string_view text);

template <class... Args>
void Info(fmt::format_string<Args...> format, Args&&... args) {
  Write(Level::kInfo, fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void Warning(fmt::format_string<Args...> format, Args&&... args) {
  Write(Level::kWarning, fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void Error(fmt::format_string<Args...> format, Args&&... args) {
  Write(Level::kError, fmt::format(format, std::forward<Args>(args)...));
}

// Logs the text at critical level, flushes and exits with status 255.
[[noreturn]] void FatalText(std::string_view text);

template <class... Args>
[[noreturn]] void Fatal(fmt::format_string<Args...> format, Args&&... args) {
  FatalText(fmt::format(format, std::forward<Args>(args)...));
}

// Writes everything logged so far to its destination.
void Flush();

// Sends every later line to standard error instead of standard output, for
// programs whose standard output carries their own result. Called at
// start-up, before any other thread runs.
void ToStandardError();

}  // namespace quellith::log
