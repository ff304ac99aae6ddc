#include "util/log/log.h"

#include <atomic>
#include <cstdlib>

namespace quellith::log {
namespace {
std::atomic<int> verbosity{0};
}  // namespace

void SetVerbosity(int level) { verbosity.store(level, std::memory_order_relaxed); }

int Verbosity() { return verbosity.load(std::memory_order_relaxed); }

void FatalText(std::string_view text) {
  spdlog::critical("{}", text);
  spdlog::default_logger()->flush();
  std::exit(255);
}

}  // namespace quellith::log
