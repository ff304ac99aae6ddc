// The in-tree plugins: one directory per plugin under this folder, all
// registered here.
#pragma once

#include "pkg/scheduler/framework/registry.h"

namespace quellith::scheduler::plugins {

// A registry of one fresh instance of every in-tree plugin, in this order
// (the order of the filter and score lists): NodeIp, LablesFit, ModelFilter,
// NodeRedirectPriority, NodeUnschedulable, TaintTolerations,
// NodeResourcesPriority, NodeResourcesFit, JobAffinity, JobAntiAffinity,
// NodeResourcesLeastAllocated, NodeResourcesBalancedAllocated,
// NodeRemainResources, NodePriority, NodeTasksNums, GPUPriority. Each
// plugin's Name() is its registry name; every in-tree score plugin weighs 1.
framework::Registry NewInTreeRegistry();

}  // namespace quellith::scheduler::plugins
