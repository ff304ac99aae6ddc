// What each plugin keeps for one placement, under its own name: written
// when its filter prepares (PreFilter), read by its later calls of the same
// placement. A plugin needs no field of its own in the placement state.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace quellith::scheduler::framework {

// The base of what a plugin keeps; each plugin derives its own record.
class PluginData {
 public:
  virtual ~PluginData() = default;
};

class PluginStates {
 public:
  PluginStates() = default;
  // Moves the records; neither side may be in use meanwhile.
  PluginStates(PluginStates&& other) noexcept;
  PluginStates& operator=(PluginStates&& other) noexcept;

  // Keeps `data` under `plugin`, replacing what was there; null removes it.
  // Safe from several threads at once.
  void Put(const std::string& plugin, std::shared_ptr<const PluginData> data);

  // The record kept under `plugin` when it is a T; null otherwise (nothing
  // kept, or another type). The record lives as long as these states, or
  // until the next Put under the same name.
  template <class T>
  const T* Get(const std::string& plugin) const {
    return dynamic_cast<const T*>(Find(plugin));
  }

 private:
  const PluginData* Find(const std::string& plugin) const;

  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<const PluginData>, std::less<>> data_;
};

}  // namespace quellith::scheduler::framework
