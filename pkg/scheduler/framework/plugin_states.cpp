#include "pkg/scheduler/framework/plugin_states.h"

#include <utility>

namespace quellith::scheduler::framework {

PluginStates::PluginStates(PluginStates&& other) noexcept : data_(std::move(other.data_)) {}

PluginStates& PluginStates::operator=(PluginStates&& other) noexcept {
  if (this != &other) {
    std::scoped_lock lock(mutex_, other.mutex_);
    data_ = std::move(other.data_);
  }
  return *this;
}

void PluginStates::Put(const std::string& plugin, std::shared_ptr<const PluginData> data) {
  std::lock_guard lock(mutex_);
  if (data) {
    data_.insert_or_assign(plugin, std::move(data));
  } else {
    data_.erase(plugin);
  }
}

const PluginData* PluginStates::Find(const std::string& plugin) const {
  std::lock_guard lock(mutex_);
  auto it = data_.find(plugin);
  return it == data_.end() ? nullptr : it->second.get();
}

}  // namespace quellith::scheduler::framework
