#include "pkg/scheduler/framework/plugins/noderesourcesfit/node_resources_fit.h"

#include <fmt/format.h>

#include "pkg/api/v1/generators.h"

namespace quellith::scheduler::plugins {
namespace {

bool Covers(const v1::DeviceInt& found, const v1::DeviceInt& wanted) {
  return found.Core >= wanted.Core && found.Memory >= wanted.Memory;
}

}  // namespace

bool isAllocatable(const std::vector<v1::DeviceInfo>& requested, const v1::ResourceSetsInt& request,
                   const v1::ResourceSetsInt& available,
                   const framework::DevicesByType& availableByType) {
  if (available.CPU < request.CPU || available.Memory < request.Memory ||
      available.Storage < request.Storage) {
    return false;
  }
  if (available.Devices.size() < request.Devices.size()) return false;
  for (const auto& device : requested) {
    auto key = v1::GenDeviceTypeFactoryKey(device.Type, device.Factory);
    const auto& pool = device.Factory.empty() ? availableByType : available.Devices;
    auto found = pool.find(key);
    auto wanted = request.Devices.find(key);
    if (found == pool.end() || wanted == request.Devices.end()) return false;
    if (!Covers(found->second, wanted->second)) return false;
  }
  return true;
}

Outcome Fit::PreFilter(framework::PlacementState& state, const v1::Job& job,
                       const std::vector<v1::NodeResource>&) const {
  if (!job.Spec.Requests || !state.request) {
    return std::unexpected(
        fmt::format("Plugin {} filter nodes failed, job requests is nil.", Name()));
  }
  return {};
}

bool Fit::Filter(const framework::PlacementState& state, const v1::Job& job,
                 const framework::NodeInfo& node) const {
  const auto& ints = node.ints;
  return job.Spec.Requests && state.request && node.node.Status.State == "Running" &&
         node.node.Status.Available && ints.available &&
         isAllocatable(job.Spec.Requests->Devices, *state.request, *ints.available,
                       ints.availableByType);
}

std::string Fit::NoneFit(const framework::PlacementState&, const v1::Job&) const {
  return "not enough resources to meet job requests.";
}

}  // namespace quellith::scheduler::plugins
