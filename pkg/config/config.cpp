#include "pkg/config/config.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>

#include "pkg/config/watcher.h"
#include "util/log/log.h"

namespace quellith::config {
namespace {

constexpr std::chrono::seconds kReloadInterval{5};

// The process-wide configuration, built by start-up.
struct Process {
  std::mutex mutex;
  std::unique_ptr<ConfigWatcher> watcher;
};

Process& TheProcess() {
  static Process process;
  return process;
}

}  // namespace

Result<ConfigFile> NewConfigByPath(const std::string& path) {
  std::error_code error;
  // Taken before reading, so that a change made during the read is seen by
  // the next check.
  const auto modified = std::filesystem::last_write_time(path, error);
  auto config = ReadConfigFile(path);
  if (!config) return ErrorOf(config);
  auto watcher = std::make_unique<ConfigWatcher>(path, *config, modified);
  watcher->StartReload(kReloadInterval);
  {
    Process& process = TheProcess();
    std::lock_guard lock(process.mutex);
    process.watcher.swap(watcher);
  }
  log::Info("config file init successfully...");
  return config;
}

ConfigFile Current() {
  Process& process = TheProcess();
  std::lock_guard lock(process.mutex);
  return process.watcher ? process.watcher->Get() : ConfigFile{};
}

}  // namespace quellith::config
