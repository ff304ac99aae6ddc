#include "pkg/scheduler/framework/plugins/registry.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "util/log/log.h"

namespace quellith::scheduler::plugins {
namespace {

struct InTreePlugin {
  const char* name;
  std::function<std::shared_ptr<framework::PluginInterface>()> make;
};

// The one registration list, in the order above. Each plugin's directory
// adds its line here as it is built.
std::vector<InTreePlugin> InTreePlugins() { return {}; }

}  // namespace

framework::Registry NewInTreeRegistry() {
  framework::Registry registry;
  for (const auto& plugin : InTreePlugins()) {
    // Names are distinct by construction; a clash is a programming error
    // that the registry's tests catch.
    if (auto added = registry.Register(plugin.name, plugin.make()); !added) {
      log::Error("{}", added.error());
    }
  }
  return registry;
}

}  // namespace quellith::scheduler::plugins
