// The per-placement state: prepared once by the scheduling steps for the
// job in hand, before the filters run, and read by every plugin call of
// that placement, so that no plugin converts the same quantities again for
// every call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "pkg/api/v1/resource_int.h"
#include "pkg/api/v1/rows.h"
#include "pkg/api/v1/types.h"
#include "pkg/scheduler/framework/plugin_states.h"

namespace quellith::peers {
class APIServers;
}
namespace quellith::clientset {
class PeerTokenStore;
}

namespace quellith::scheduler::framework {

// How a plugin reaches the API servers of the networking during the cycle:
// the cycle's clients and its store of the peers' administrator tokens
// (one fetch per peer per cycle, shared with the task creation and the
// job write-back). Both are owned by the cycle; null where a placement has
// no network, which plugins treat like a failed token fetch.
struct RemoteAccess {
  const peers::APIServers* servers = nullptr;
  clientset::PeerTokenStore* tokens = nullptr;
};

// A device map folded to one entry per device type (lower case).
using DevicesByType = std::map<std::string, v1::DeviceInt>;

// One node's amounts in integer form; absent where the node's record has
// none (or, for the capacity, until it is converted).
struct NodeInts {
  bool capacityConverted = false;
  std::optional<v1::ResourceSetsInt> capacity;
  std::optional<v1::ResourceSetsInt> available;
  DevicesByType capacityByType;   // per-type totals of capacity's devices
  DevicesByType availableByType;  // per-type totals of available devices
};

struct PlacementState {
  // The job's request in integer form (none without requests) and its
  // device map's per-type totals.
  std::optional<v1::ResourceSetsInt> request;
  DevicesByType requestByType;
  // The job's row as read, where the placement has one: it tells what the
  // job's API form cannot (a restriction list present but empty). Null in
  // placements made from the API form alone. Plugins read it, never keep it.
  const v1::DBJobInfo* jobRow = nullptr;
  // The amounts of every node of the list the state was made from, at the
  // node's place in it; where a name comes more than once, each of its
  // places holds the amounts of the last node of that name.
  std::vector<NodeInts> nodeInts;
  // The place of each name (the last node of the name).
  std::unordered_map<std::string, size_t> placeOf;
  // Per place, the name of the node there.
  std::vector<std::string> nameAt;
  // The cycle's way to other API servers.
  RemoteAccess remote;
  // What each plugin keeps for this placement, under its name.
  PluginStates plugins;

  // The amounts of `node`: those at `place` when the node there has its
  // name (the steps pair nodes with their places), else those of the last
  // node of its name; a node the state was not prepared for has none.
  const NodeInts& Amounts(const v1::NodeResource& node, size_t place = SIZE_MAX) const {
    static const NodeInts kNone;
    if (place < nameAt.size() && place < nodeInts.size() && nameAt[place] == node.ObjectMeta.Name)
      return nodeInts[place];
    auto it = placeOf.find(node.ObjectMeta.Name);
    return it == placeOf.end() || it->second >= nodeInts.size() ? kNone : nodeInts[it->second];
  }
};

}  // namespace quellith::scheduler::framework
