#include "pkg/inside/nodes.h"

#include "pkg/api/v1/converters.h"
#include "pkg/inside/convert/node_object.h"
#include "pkg/inside/timestamp.h"
#include "util/log/log.h"

namespace quellith::inside {

database::DBNodeInfo ConvertNode2DBNode(const v1::NodeResource& node) {
  database::DBNodeInfo row;
  const std::string& ip = node.Spec.IP.empty() ? node.ObjectMeta.Name : node.Spec.IP;
  if (!ip.empty()) row.IP = ip;
  if (!node.Spec.NodeType.empty()) row.NodeType = node.Spec.NodeType;
  if (node.ObjectMeta.ResourceVersion != 0) row.ResourceVersion = node.ObjectMeta.ResourceVersion;
  if (auto models = v1::ConvertLists2String(node.Status.Models); models) {
    row.Models = std::move(*models);
  } else {
    log::Error("convert node to db node info failed, {}", models.error());
  }
  if (node.Status.Capacity) row.Capacity = v1::String(*node.Status.Capacity);
  if (node.Spec.Reserved) row.Reserved = v1::String(*node.Spec.Reserved);
  if (node.Status.Available) row.Available = v1::String(*node.Status.Available);
  if (node.Status.Utilization) row.Utilization = v1::String(*node.Status.Utilization);
  row.Status = node.Status.State;
  row.Reason = node.Status.Reason;
  row.Labels = v1::ConvertLabels2String(node.ObjectMeta.Labels);
  row.Taints = v1::ConvertLabels2String(node.ObjectMeta.Taints);
  row.Message = node.Status.Message;
  return row;
}

Result<v1::NodeResource> ConvertDBNode2NodeObject(const database::DBNodeInfo& row) {
  // The store's row and the wire's row hold the same texts; one reader
  // serves both, and only the store's row has times.
  v1::DBNodeInfo wire;
  wire.ID = row.ID;
  wire.IP = row.IP;
  wire.NodeType = row.NodeType;
  wire.ResourceVersion = row.ResourceVersion;
  wire.Models = row.Models;
  wire.Capacity = row.Capacity;
  wire.Reserved = row.Reserved;
  wire.Available = row.Available;
  wire.Utilization = row.Utilization;
  wire.Status = row.Status;
  wire.Reason = row.Reason;
  wire.Labels = row.Labels;
  wire.Taints = row.Taints;
  wire.Message = row.Message;
  auto node = convert::ConvertDBNode2NodeObject(wire);
  if (!node) return ErrorOf(node);
  node->Status.Timestamp = RowTimestamp(row.Model);
  return node;
}

Result<std::optional<v1::NodeResource>> ConvertDBNode2NodeObject(const database::DBNodeInfo* row) {
  if (row == nullptr) return std::optional<v1::NodeResource>();
  auto node = ConvertDBNode2NodeObject(*row);
  if (!node) return ErrorOf(node);
  return std::optional<v1::NodeResource>(std::move(*node));
}

}  // namespace quellith::inside
