#include "pkg/config/watcher.h"

#include <pthread.h>

#include <condition_variable>
#include <stop_token>

#include "util/log/log.h"

namespace quellith::config {

ConfigWatcher::ConfigWatcher(std::string path, ConfigFile initial,
                             std::filesystem::file_time_type loaded_at)
    : path_(std::move(path)), values_(std::move(initial)), loaded_at_(loaded_at) {}

ConfigWatcher::~ConfigWatcher() {
  reload_.request_stop();
  if (reload_.joinable()) reload_.join();
}

ConfigFile ConfigWatcher::Get() const {
  std::lock_guard lock(mutex_);
  return values_;
}

bool ConfigWatcher::CheckNow() {
  std::error_code error;
  const auto modified = std::filesystem::last_write_time(path_, error);
  if (error) return false;  // a file briefly missing while being replaced
  {
    std::lock_guard lock(mutex_);
    if (modified <= loaded_at_) return false;
    loaded_at_ = modified;
  }
  auto fresh = ReadConfigFile(path_);
  if (!fresh) {
    log::Warning("reload config file failed, keeping the loaded values: {}", fresh.error());
    return false;
  }
  {
    std::lock_guard lock(mutex_);
    values_ = *fresh;
  }
  if (log::V(5)) log::Info("Yaml config changed ={} ", Describe(*fresh));
  return true;
}

void ConfigWatcher::StartReload(std::chrono::milliseconds interval) {
  reload_ = std::jthread([this, interval](std::stop_token stop) {
    pthread_setname_np(pthread_self(), "config-reload");
    std::mutex sleep_mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(sleep_mutex);
    while (!wake.wait_for(lock, stop, interval, [] { return false; })) {
      if (stop.stop_requested()) return;
      CheckNow();
    }
  });
}

}  // namespace quellith::config
