#include "pkg/inside/nodes.h"

#include "pkg/inside/convert/node_object.h"
#include "pkg/inside/timestamp.h"

namespace quellith::inside {

Result<database::DBNodeInfo> ConvertNode2DBNode(const v1::NodeResource& node) {
  auto row = convert::ObjectToRow<convert::NodeRows, database::DBNodeInfo>(node);
  // A node reported without Spec.IP is known by its name.
  if (row && !row->IP && !node.ObjectMeta.Name.empty()) row->IP = node.ObjectMeta.Name;
  return row;
}

Result<v1::NodeResource> ConvertDBNode2NodeObject(const database::DBNodeInfo& row) {
  auto node = convert::ConvertDBNode2NodeObject(row);
  if (!node) return node;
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
