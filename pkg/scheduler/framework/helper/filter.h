// The shape every node-by-node filter plugin shares: refuse an empty node
// list, split the nodes by a test, fail when none is kept.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "pkg/api/v1/types.h"
#include "pkg/scheduler/framework/interface.h"
#include "util/result/result.h"

namespace quellith::scheduler::helper {

// The nodes split by `fits`, both lists in input order. Fails with "Plugin
// %s filter nodes failed, job is nil or nodes is nil." (the plugin's name)
// for an empty list, and with `none_fit` when no node fits.
Result<framework::FilterResult> FilterEach(const std::string& plugin,
                                           const std::vector<v1::NodeResource>& nodes,
                                           const std::function<bool(const v1::NodeResource&)>& fits,
                                           const std::string& none_fit);

}  // namespace quellith::scheduler::helper
