// The per-placement state: prepared once by the scheduling steps for the
// job in hand, before the filters run, and read by every plugin call of
// that placement, so that no plugin converts the same quantities again for
// every call.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "pkg/api/v1/resource_int.h"
#include "pkg/api/v1/types.h"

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
// none.
struct NodeInts {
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
  // Whether the job's row carries a restriction list, even an empty one:
  // LablesFit passes every node for a job without a list, but only nodes
  // with labels for an empty one, and the job's API form cannot tell the
  // two apart. A job with restrictions has a list whatever this says.
  bool restrictionsListed = false;
  // The amounts of every node of the list the state was made from, at the
  // node's place in it; where a name comes more than once, each of its
  // places holds the amounts of the last node of that name.
  std::vector<NodeInts> nodeInts;
  // The place of each name (the last node of the name).
  std::unordered_map<std::string, size_t> placeOf;
  // Per place, the name of the node there.
  std::vector<std::string> nameAt;
  // That list's first record: a record at a place of the list whose name
  // matches is found without hashing its name. Compared, never read: the
  // list may be gone, and another list may sit where it was.
  const v1::NodeResource* listed = nullptr;
  // The cycle's way to other API servers.
  RemoteAccess remote;

  // The node's amounts; a node the state was not prepared for has none.
  const NodeInts& Node(const v1::NodeResource& node) const {
    static const NodeInts kNone;
    const auto at = reinterpret_cast<std::uintptr_t>(&node);
    const auto first = reinterpret_cast<std::uintptr_t>(listed);
    if (listed != nullptr && at >= first && (at - first) % sizeof(v1::NodeResource) == 0) {
      const size_t place = (at - first) / sizeof(v1::NodeResource);
      if (place < nameAt.size() && nameAt[place] == node.ObjectMeta.Name) return nodeInts[place];
    }
    auto it = placeOf.find(node.ObjectMeta.Name);
    return it == placeOf.end() ? kNone : nodeInts[it->second];
  }
};

}  // namespace quellith::scheduler::framework
