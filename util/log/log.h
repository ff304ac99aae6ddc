// Levelled logging shared by every program: spdlog behind a verbosity gate.
//
// Routine detail is logged only when the verbosity set at start-up reaches a
// level (`if (log::V(5)) log::Info(...)`). Fatal logs the line and ends the
// process with status 255. This header keeps spdlog out of the many files
// that log: lines are formatted here with fmt and written by log.cpp.
//
// A line is bounded: whatever a caller sent and a message quotes, no line
// carries more than kMaxLineBytes of text, so that no caller can fill a
// disk through one log line.
#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "util/result/result.h"

namespace quellith::log {

// Sets the process-wide verbosity threshold; called once by each program's
// start-up before any other thread runs.
void SetVerbosity(int level);
int Verbosity();

// True when detail of the given level is to be logged.
inline bool V(int level) { return Verbosity() >= level; }

enum class Level { kInfo, kWarning, kError };

// The most bytes of text one line carries. A longer text is cut there (not
// inside a UTF-8 sequence) and marked "... (<n> bytes)" with its whole size.
inline constexpr size_t kMaxLineBytes = 2048;

// The text as a line carries it: itself, or cut and marked as above.
std::string_view LineText(std::string_view text, std::string& cut);

// Writes one formatted line at the level, cut to kMaxLineBytes.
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

// Logs the text (cut as Write cuts it) at critical level, flushes and exits
// with status 255.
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

// Sends every later line to the file at `path` instead, appended to what it
// holds. When a line would take the file beyond `max_bytes`, the file is
// moved aside first: "<stem>.log" becomes "<stem>.1.log", an older
// "<stem>.1.log" becomes "<stem>.2.log" and so on up to `kept_files` copies,
// the oldest dropped; so the log never holds more than about
// (kept_files + 1) * max_bytes. Each line reaches the file as it is written,
// so that a reader sees it at once. Called at start-up, before any other
// thread runs. Fails with "open the log file <path> failed, <cause>"
// (nothing changed then).
Outcome ToRotatingFile(const std::string& path, size_t max_bytes, size_t kept_files);

}  // namespace quellith::log
