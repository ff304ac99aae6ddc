// Small builders of jobs and nodes for the scheduler's tests. Header-only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "pkg/api/v1/quantity.h"
#include "pkg/api/v1/types.h"

namespace quellith::scheduler::testing {

// The quantity of `text`; "" gives none.
inline std::optional<v1::Quantity> Q(const std::string& text) {
  if (text.empty()) return std::nullopt;
  auto parsed = v1::Quantity::Parse(text);
  return parsed ? std::optional<v1::Quantity>(*parsed) : std::nullopt;
}

inline v1::DeviceInfo Dev(const std::string& type, const std::string& factory,
                          const std::string& core, const std::string& memory) {
  return v1::DeviceInfo{
      .Type = type, .Factory = factory, .Core = Q(core), .DeviceMemory = Q(memory)};
}

inline v1::ResourceSets Sets(const std::string& cpu, const std::string& memory,
                             const std::string& storage = "",
                             std::vector<v1::DeviceInfo> devices = {}) {
  return v1::ResourceSets{
      .CPU = Q(cpu), .Memory = Q(memory), .Storage = Q(storage), .Devices = std::move(devices)};
}

inline v1::NodeResource Node(const std::string& ip, std::optional<v1::ResourceSets> capacity,
                             std::optional<v1::ResourceSets> available,
                             const std::string& state = "Running") {
  v1::NodeResource node;
  node.ObjectMeta.Name = ip;
  node.Status.State = state;
  node.Status.Capacity = std::move(capacity);
  node.Status.Available = std::move(available);
  return node;
}

inline v1::Job JobOf(std::optional<v1::ResourceSets> requests, v1::Labels affinity = {},
                     const std::string& name = "job") {
  v1::Job job;
  job.ObjectMeta.Name = name;
  job.Spec.Requests = std::move(requests);
  job.Spec.Affinity = std::move(affinity);
  return job;
}

}  // namespace quellith::scheduler::testing
