#include "util/log/log.h"

#include "util/log/level.h"

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <memory>

#include "util/result/echo.h"

namespace quellith::log {
namespace {
std::atomic<int> verbosity{0};
std::atomic<int> lowest{static_cast<int>(Level::kInfo)};
}  // namespace

void SetLevel(Level level) { lowest.store(static_cast<int>(level), std::memory_order_relaxed); }

bool Enabled(Level level) {
  return static_cast<int>(level) >= lowest.load(std::memory_order_relaxed);
}

void SetVerbosity(int level) { verbosity.store(level, std::memory_order_relaxed); }

int Verbosity() { return verbosity.load(std::memory_order_relaxed); }

std::string_view LineText(std::string_view text, std::string& cut) {
  if (text.size() <= kMaxLineBytes) return text;
  cut = Echo(text, kMaxLineBytes);
  return cut;
}

void Write(Level level, std::string_view whole) {
  if (!Enabled(level)) return;
  std::string cut;
  const std::string_view text = LineText(whole, cut);
  switch (level) {
    case Level::kInfo:
      spdlog::info("{}", text);
      break;
    case Level::kWarning:
      spdlog::warn("{}", text);
      break;
    case Level::kError:
      spdlog::error("{}", text);
      break;
  }
}

void Flush() { spdlog::default_logger()->flush(); }

void ToStandardError() {
  auto logger = spdlog::stderr_color_mt("stderr");
  logger->set_level(spdlog::default_logger()->level());
  spdlog::set_default_logger(std::move(logger));
}

Outcome ToRotatingFile(const std::string& path, size_t max_bytes, size_t kept_files) {
  try {
    auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(path, max_bytes, kept_files);
    auto logger = std::make_shared<spdlog::logger>("file", std::move(sink));
    logger->set_level(spdlog::default_logger()->level());
    // Written through at every line: the run command waits for a line of
    // the start, and a crash loses nothing that was logged.
    logger->flush_on(spdlog::level::trace);
    spdlog::set_default_logger(std::move(logger));
  } catch (const std::exception& e) {
    return std::unexpected(
        quellith::Error(fmt::format("open the log file {} failed, {}", path, e.what())));
  }
  return {};
}

void FatalText(std::string_view whole) {
  std::string cut;
  const std::string_view text = LineText(whole, cut);
  spdlog::critical("{}", text);
  Flush();
  std::exit(255);
}

}  // namespace quellith::log
