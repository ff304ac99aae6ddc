// A node row, as the store keeps it or as the sync listing sends it, into
// the node's API form, and the rules that pair the node's fields with the
// row's (see row_map.h).
#pragma once

#include <string_view>

#include "pkg/api/v1/rows.h"
#include "pkg/api/v1/types.h"
#include "pkg/inside/convert/row_map.h"
#include "util/result/result.h"

namespace quellith::convert {

// A node and its row: every field of the node with a column of its JSON key
// is stored as it is (texts) or as its JSON text (reserved, capacity,
// available, utilization, models, labels, taints). Where the row departs:
//   "status" holds the state;
//   models, state, reason, message, labels and taints are written even when
//   empty (a report states them all);
//   an empty labels text reads as no labels, an empty taints text fails;
//   models that cannot be read fail with "convert string to models error, ".
// The object's name is the row's IP (see NodeRowIP), the kind is fixed and
// the times come from the store's bookkeeping.
struct NodeRows {
  using Object = v1::NodeResource;
  static constexpr RowRule kRules[] = {
      {.row = "id", .flags = kRowOnly},
      {.row = "models", .flags = kKeepEmpty, .read_error = "convert string to models error, "},
      {.row = "status", .object = "state", .flags = kKeepEmpty},
      {.row = "reason", .flags = kKeepEmpty},
      {.row = "labels", .flags = kKeepEmpty | kEmptyTextIsNone},
      {.row = "taints", .flags = kKeepEmpty},
      {.row = "message", .flags = kKeepEmpty},
  };
  static constexpr std::string_view kNotStored[] = {"kind", "name", "timestamp"};
  static constexpr std::string_view kWriteError = "convert node to db node info failed, ";
};

// The node of a row's fields: kind "Node", the IP as both the object's name
// and Spec.IP, and every paired field; no times (a sync-listing row carries
// none; the store adds its own, see inside::ConvertDBNode2NodeObject). A
// stored text that cannot be read fails the conversion with its read error,
// the first in the node's field order (labels, taints, reserved, capacity,
// available, utilization, models).
inline Result<v1::NodeResource> ConvertDBNode2NodeObject(const v1::DBNodeInfo& row) {
  v1::NodeResource node;
  node.TypeMeta.Kind = "Node";
  if (auto read = RowToObject<NodeRows>(row, node); !read) return ErrorOf(read);
  node.ObjectMeta.Name = node.Spec.IP;
  return node;
}

}  // namespace quellith::convert
