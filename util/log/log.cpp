#include "util/log/log.h"

#include "util/log/level.h"

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <cstdlib>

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

void Write(Level level, std::string_view text) {
  if (!Enabled(level)) return;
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

void FatalText(std::string_view text) {
  spdlog::critical("{}", text);
  Flush();
  std::exit(255);
}

}  // namespace quellith::log
