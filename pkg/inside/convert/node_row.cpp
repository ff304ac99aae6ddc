#include "pkg/inside/convert/node_row.h"

#include "pkg/api/v1/converters.h"

namespace quellith::convert {
namespace {

// An empty map is an absent one: the object's maps cannot tell them apart.
std::string MapText(const v1::Labels& labels) {
  if (labels.empty()) return v1::ConvertLabels2String(std::nullopt);
  return v1::ConvertLabels2String(labels);
}

}  // namespace

Result<v1::DBNodeInfo> ConvertNodeObject2DBNode(const v1::NodeResource& node) {
  v1::DBNodeInfo row;
  row.IP = node.ObjectMeta.Name;
  row.NodeType = node.Spec.NodeType;
  if (node.Spec.Reserved) row.Reserved = v1::String(*node.Spec.Reserved);
  const v1::NodesResourceStatus& status = node.Status;
  if (status.Capacity) row.Capacity = v1::String(*status.Capacity);
  if (status.Available) row.Available = v1::String(*status.Available);
  if (status.Utilization) row.Utilization = v1::String(*status.Utilization);
  if (!status.Models.empty()) {
    auto models = v1::ConvertModels2String(status.Models);
    if (!models) return ErrorOf(models);
    row.Models = std::move(*models);
  }
  row.Status = status.State;
  row.Reason = status.Reason;
  row.Labels = MapText(node.ObjectMeta.Labels);
  row.Taints = MapText(node.ObjectMeta.Taints);
  row.Message = status.Message;
  return row;
}

}  // namespace quellith::convert
