#include "pkg/scheduler/framework/helper/placement.h"

#include <fmt/format.h>

#include <functional>
#include <limits>

#include "pkg/api/v1/generators.h"
#include "pkg/scheduler/framework/helper/devices.h"

namespace quellith::scheduler::helper {
namespace {

// The amount in the kind's unit; beyond the range, the limit of its sign.
int64_t Saturated(v1::ResourceKind kind, const std::optional<v1::Quantity>& quantity) {
  auto value = v1::ConvertQuantity2Int64(kind, quantity);
  if (value) return *value;
  return quantity && quantity->Cmp(v1::Quantity()) < 0 ? std::numeric_limits<int64_t>::min()
                                                       : std::numeric_limits<int64_t>::max();
}

}  // namespace

int64_t ClampToInt64(__int128 value) {
  if (value > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
  if (value < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

std::optional<v1::ResourceSetsInt> SaturatedResourceSetsInt(
    const std::optional<v1::ResourceSets>& sets) {
  if (!sets) return std::nullopt;
  v1::ResourceSetsInt ints;
  ints.CPU = Saturated(v1::ResourceKind::kCPU, sets->CPU);
  ints.Memory = Saturated(v1::ResourceKind::kMemory, sets->Memory);
  ints.Storage = Saturated(v1::ResourceKind::kStorage, sets->Storage);
  for (const auto& device : sets->Devices) {
    ints.Devices[v1::GenDeviceTypeFactoryKey(device.Type, device.Factory)] =
        v1::DeviceInt{.Core = Saturated(v1::ResourceKind::kDeviceCore, device.Core),
                      .Memory = Saturated(v1::ResourceKind::kDeviceMemory, device.DeviceMemory)};
  }
  return ints;
}

namespace {

void ConvertNodeCapacity(const v1::NodeResource& node, framework::NodeInts& ints) {
  ints.capacity = SaturatedResourceSetsInt(node.Status.Capacity);
  if (ints.capacity) ints.capacityByType = CalDevicesTotalByType(ints.capacity->Devices);
  ints.capacityConverted = true;
}

framework::NodeInts NodeAvailableOf(const v1::NodeResource& node) {
  framework::NodeInts ints;
  ints.available = SaturatedResourceSetsInt(node.Status.Available);
  if (ints.available) ints.availableByType = CalDevicesTotalByType(ints.available->Devices);
  return ints;
}

}  // namespace

framework::NodeInts NodeIntsOf(const v1::NodeResource& node) {
  framework::NodeInts ints = NodeAvailableOf(node);
  ConvertNodeCapacity(node, ints);
  return ints;
}

framework::PlacementState BuildPlacementState(const v1::Job& job,
                                              const std::vector<v1::NodeResource>& nodes,
                                              Capacities capacities) {
  framework::PlacementState state;
  state.request = SaturatedResourceSetsInt(job.Spec.Requests);
  if (state.request) state.requestByType = CalDevicesTotalByType(state.request->Devices);
  state.placeOf.reserve(nodes.size());
  state.nameAt.reserve(nodes.size());
  for (size_t i = 0; i < nodes.size(); ++i) {
    auto [at, added] = state.placeOf.try_emplace(nodes[i].ObjectMeta.Name, i);
    if (!added) at->second = i;
    state.nameAt.push_back(nodes[i].ObjectMeta.Name);
  }
  state.nodeInts.resize(nodes.size());
  const bool names_repeat = state.placeOf.size() != nodes.size();
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (!names_repeat || state.placeOf.at(state.nameAt[i]) == i) {
      state.nodeInts[i] =
          capacities == Capacities::kNow ? NodeIntsOf(nodes[i]) : NodeAvailableOf(nodes[i]);
    }
  }
  if (names_repeat) {
    // The earlier nodes of a repeated name take the last one's amounts.
    for (size_t i = 0; i < nodes.size(); ++i) {
      const size_t last = state.placeOf.at(state.nameAt[i]);
      if (last != i) state.nodeInts[i] = state.nodeInts[last];
    }
  }
  return state;
}

void ConvertCapacities(framework::PlacementState& state, const std::vector<v1::NodeResource>& nodes,
                       const std::vector<const v1::NodeResource*>& fit) {
  for (const auto* node : fit) {
    // The slot the scores read for this node: its own place in `nodes`.
    if (!(std::less_equal<>()(nodes.data(), node) &&
          std::less<>()(node, nodes.data() + nodes.size()))) {
      continue;
    }
    const auto at = static_cast<size_t>(node - nodes.data());
    if (at >= state.nodeInts.size() || at >= state.nameAt.size() ||
        state.nameAt[at] != node->ObjectMeta.Name || state.nodeInts[at].capacityConverted) {
      continue;
    }
    // A name that comes more than once takes the capacity of its last node.
    auto last = state.placeOf.find(node->ObjectMeta.Name);
    if (last == state.placeOf.end() || last->second >= nodes.size()) continue;
    ConvertNodeCapacity(nodes[last->second], state.nodeInts[at]);
  }
}

}  // namespace quellith::scheduler::helper

namespace quellith::scheduler::helper {

Result<ScoreInputs> GetScoreInputs(const std::string& plugin,
                                   const framework::PlacementState& state, const v1::Job& job,
                                   const framework::NodeInfo& info, bool need_capacity) {
  if (!job.Spec.Requests || !state.request) {
    return std::unexpected(
        fmt::format("Plugin {} score node failed, job requests is nil.", plugin));
  }
  const v1::NodeResource& node = info.node;
  const framework::NodeInts& ints = info.ints;
  if (need_capacity && (!node.Status.Capacity || !ints.capacity)) {
    return std::unexpected(
        fmt::format("Plugin {} score node failed, node capacity resources is nil.", plugin));
  }
  if (!node.Status.Available || !ints.available) {
    return std::unexpected(
        fmt::format("Plugin {} score node failed, node available resources is nil.", plugin));
  }
  return ScoreInputs{.request = &*state.request, .node = &ints};
}

}  // namespace quellith::scheduler::helper
