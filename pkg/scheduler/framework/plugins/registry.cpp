#include "pkg/scheduler/framework/plugins/registry.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pkg/scheduler/framework/plugins/balancedallocated/balanced_allocated.h"
#include "pkg/scheduler/framework/plugins/gpupriority/gpu_priority.h"
#include "pkg/scheduler/framework/plugins/jobaffinity/job_affinity.h"
#include "pkg/scheduler/framework/plugins/jobantiaffinity/job_anti_affinity.h"
#include "pkg/scheduler/framework/plugins/lablesfit/lables_fit.h"
#include "pkg/scheduler/framework/plugins/leastallocated/least_allocated.h"
#include "pkg/scheduler/framework/plugins/modelfilter/model_filter.h"
#include "pkg/scheduler/framework/plugins/nodeip/node_ip.h"
#include "pkg/scheduler/framework/plugins/nodepriority/node_priority.h"
#include "pkg/scheduler/framework/plugins/noderedirectpriority/node_redirect_priority.h"
#include "pkg/scheduler/framework/plugins/noderesourcesfit/node_resources_fit.h"
#include "pkg/scheduler/framework/plugins/noderesourcespriority/node_resources_priority.h"
#include "pkg/scheduler/framework/plugins/nodetasksnums/tasks_nums.h"
#include "pkg/scheduler/framework/plugins/nodeunschedulable/node_unschedulable.h"
#include "pkg/scheduler/framework/plugins/remainresources/remain_resources.h"
#include "pkg/scheduler/framework/plugins/tainttolerations/taint_tolerations.h"
#include "util/log/log.h"

namespace quellith::scheduler::plugins {
namespace {

struct InTreePlugin {
  const char* name;
  std::function<std::shared_ptr<framework::PluginInterface>()> make;
};

// The one registration list, in the order above. Each plugin's directory
// adds its line here as it is built.
template <class Plugin>
InTreePlugin Entry(const char* name) {
  return {name, [] { return std::make_shared<Plugin>(); }};
}

std::vector<InTreePlugin> InTreePlugins() {
  return {
      Entry<NodeIp>(kNodeIp),
      Entry<LablesFit>(kLablesFit),
      Entry<ModelFilter>(kModelFilter),
      Entry<NodeRedirectPriority>(kNodeRedirectPriority),
      Entry<NodeUnschedulable>(kNodeUnschedulable),
      Entry<TaintTolerations>(kTaintTolerations),
      Entry<NodeResourcesPriority>(kNodeResourcesPriority),
      Entry<Fit>(kNodeResourcesFit),
      Entry<JobAffinity>(kJobAffinity),
      Entry<JobAntiAffinity>(kJobAntiAffinity),
      Entry<LeastAllocated>(kLeastAllocated),
      Entry<BalancedAllocated>(kBalancedAllocated),
      Entry<RemainResources>(kRemainResources),
      Entry<NodePriority>(kNodePriority),
      Entry<TasksNums>(kNodeTasksNums),
      Entry<GPUPriority>(kGPUPriority),
  };
}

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
