// Keeps a loaded configuration in step with its file.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "pkg/config/config_file.h"

namespace quellith::config {

class ConfigWatcher {
 public:
  // `initial` was read from `path` at modification time `loaded_at`.
  ConfigWatcher(std::string path, ConfigFile initial, std::filesystem::file_time_type loaded_at);
  ~ConfigWatcher();  // stops the reload thread
  ConfigWatcher(const ConfigWatcher&) = delete;
  ConfigWatcher& operator=(const ConfigWatcher&) = delete;

  // A copy of the current values.
  ConfigFile Get() const;

  // When the file's modification time is newer than the last load, reads it
  // again: a good file replaces the values (logged at verbosity 5 as "Yaml
  // config changed =<values>", password left out) and the result is true; a
  // bad one keeps the old values (warning logged). Returns false otherwise.
  bool CheckNow();

  // Runs CheckNow every `interval` on a thread of its own until destroyed.
  void StartReload(std::chrono::milliseconds interval);

 private:
  const std::string path_;
  mutable std::mutex mutex_;
  ConfigFile values_;
  std::filesystem::file_time_type loaded_at_;
  std::jthread reload_;
};

}  // namespace quellith::config
