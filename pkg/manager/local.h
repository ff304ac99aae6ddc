// The resource worker's local pass: collecting this node (its devices, host
// facts, the resources its running tasks hold and its ready models) and
// writing its node row and device rows to its own API server.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pkg/api/v1/resource_int.h"
#include "pkg/api/v1/rows.h"
#include "pkg/api/v1/types.h"
#include "util/result/result.h"

namespace quellith::host {
struct HostInfo;
}
namespace quellith::draxa {
struct DraxaInfo;
}
namespace quellith::model {
struct Model;
}

namespace quellith::manager {

struct ResourceManager;

// What the collection reaches on the machine; the defaults are the
// machine's own (the device library, /proc, the model server at the node IP
// and the model server port setting).
struct CollectSources {
  std::function<Result<std::optional<draxa::DraxaInfo>>()> devices;
  std::function<Result<host::HostInfo>()> host;
  std::function<Result<std::vector<model::Model>>(const std::string& ip)> models;
  std::function<Result<std::string>()> host_name;
};
CollectSources DefaultCollectSources();

// What one collection pass yields: the new node row (none when the pass
// failed), the device rows and the collection error.
struct Collection {
  std::optional<v1::DBNodeInfo> node;
  std::vector<v1::DBDeviceInfo> devices;
  std::optional<std::string> error;
};

// The collection pass on the cycle's worker, which fills its label map. Never
// throws: an exception inside gives the error "Recovered from panic while
// collect hardware resources info: <what>".
Collection CollectNodeResourcesInfo(ResourceManager& worker, const CollectSources& sources);

// The devices of one collection.
struct HardwareDevices {
  std::map<std::string, v1::DeviceInt> capacity;  // by device class
  std::vector<v1::DeviceUtil> utilizations;       // devices whose core or memory use is not 0
  std::vector<v1::DBDeviceInfo> rows;
};

// The available figures: CPU and memory are capacity minus reserve minus
// allocation, never below 0; storage 0; for each device class of the
// capacity, the capacity's core and memory minus the allocation's of that
// class, never below 0 (classes only the allocation has are ignored).
v1::ResourceSetsInt AvailableResources(const v1::ResourceSetsInt& capacity,
                                       const v1::ResourceSetsInt& reserve,
                                       const v1::ResourceSetsInt& allocation);

// A task row's requests text as integers by kind: none for an empty set.
// Fails with the reading's error, and with ValidateRequestAmounts' for a
// negative amount ("requests.cpu must not be negative: -2"), which is as
// malformed as an unreadable one.
Result<std::optional<v1::ResourceSetsInt>> TaskRequestsInt(const std::string& text);

// Sums the requests of the running, live task rows of the reply data (a
// JSON list of task rows; empty: none). Rows with a deletion time, no or
// empty requests, or a state other than "Running" are skipped; a row whose
// requests cannot be read or hold a negative amount (TaskRequestsInt) is
// logged ("node=%s task=%s convert format failed, %s") and skipped. Fails
// with "parse string to dbtasks failed, <cause>".
Result<v1::ResourceSetsInt> SumTaskRequests(const std::string& node_ip, const std::string& data);

// A device label key: the type, LabelDomain "/" vendor, then each further
// part, each trimmed of surrounding white space, joined by ".".
std::string genDeviceLabelsKey(const std::vector<std::string>& parts);

// True for a key of the agent's device labels: "cpu", "gpu", "npu",
// "accelerator" or "all", then "." LabelDomain "/".
bool IsDeviceLabelKey(const std::string& key);

// ---- node synchronisation

// The row's message becomes the non-empty ones among its message and the
// texts, joined by a line break; the empty text when none is.
void updateNodeMessage(v1::DBNodeInfo& row, const std::vector<std::string>& texts);

// Carries the stored labels and taints the row lacks over to it (the row's
// own values win). With `drop_device_labels`, stored device labels
// (IsDeviceLabelKey) the row lacks are not carried: they belong to devices
// that are gone. Without model collection, the models label is dropped.
// Failures: "merge node's old and new labels error, <cause>", then "merge
// node's old and new taints error, <cause>".
Outcome mergeOldAndNewNodeLabelsAndTaints(const v1::DBNodeInfo* stored, v1::DBNodeInfo& row,
                                          bool model_enable, bool drop_device_labels);

// Applies the actions, oldest first, to the row's labels or taints. Gives the
// row as far as it got and, when some failed, their texts joined by a line
// break.
struct Patched {
  v1::DBNodeInfo row;
  std::optional<std::string> error;
};
Patched patchActionToNodeResource(const v1::DBNodeInfo& row,
                                  const std::vector<v1::DBResourceAction>& actions);

// Merge, then the actions. Failure of the merge: its text and no action
// applied; of an action: "patch actions to node error: <texts>".
Patched updateNodeLabelsAndTaints(const v1::DBNodeInfo* stored, const v1::DBNodeInfo& row,
                                  const std::vector<v1::DBResourceAction>& actions,
                                  bool model_enable, bool drop_device_labels);

// The row to write: the new row "Running" with an empty reason, or on a
// collection error the stored row "Failed" with the error as reason, or none.
// Labels and actions are merged into it; a failure there is added to its
// message as "update node labels failed, <cause>".
std::optional<v1::DBNodeInfo> updateNodeResourceInfo(
    const std::optional<v1::DBNodeInfo>& stored, const std::optional<v1::DBNodeInfo>& fresh,
    const std::optional<std::string>& collection_error,
    const std::vector<v1::DBResourceAction>& actions, bool model_enable);

// Reads the stored row and the pending actions, writes the chosen row and,
// once a row was written, hands the actions back as read. Failures: "get
// nodes info from database failed, %s", "get actions for node resource from
// database failed, %s", "sync node to database failed, %s", "sync actions
// to database failed, %s".
Outcome syncNodeResource(ResourceManager& worker, const std::optional<v1::DBNodeInfo>& fresh,
                         const std::optional<std::string>& collection_error);

// Writes the device rows: the collected ones "Running", the stored ones not
// collected "Failed"; every stored one "Failed" with the collection error;
// with device collection off, every stored one "Failed" "ERROR_XPU_DISABLED".
// Failure: "get devices info from database failed, %s", or the write's.
Outcome syncDevicesResource(ResourceManager& worker, std::vector<v1::DBDeviceInfo> collected,
                            const std::optional<std::string>& collection_error);

// The whole local pass with the given sources: collection, node row, device
// rows. Failures: "sync node info to database failed, %s", "sync devices
// info to database failed, %s".
Outcome RunLocalPass(ResourceManager& worker, const CollectSources& sources);

// The current time in Unix milliseconds.
int64_t NowUnixMillis();

}  // namespace quellith::manager
