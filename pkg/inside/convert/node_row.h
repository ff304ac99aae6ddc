// A node object into the row that the node sync route takes.
#pragma once

#include <string_view>

#include "pkg/api/v1/rows.h"
#include "pkg/api/v1/types.h"
#include "pkg/inside/convert/row_map.h"
#include "util/result/result.h"

namespace quellith::convert {

// A node and the row its agent reports (see row_map.h): IP = the object's
// name, NodeType, State, Reason and Message always (possibly empty); Labels
// and Taints always, "null" when the node has none; the model list only when
// it is not empty; every other field with a column of its JSON key as its
// JSON text when the node has it. ID and resource version are the server's
// to set.
struct NodeReportRows {
  using Object = v1::NodeResource;
  static constexpr RowRule kRules[] = {
      {.row = "id", .flags = kRowOnly},
      {.row = "ip", .object = "name", .flags = kKeepEmpty},
      {.row = "nodeType", .flags = kKeepEmpty},
      {.row = "resourceVersion", .flags = kRowOnly},
      {.row = "status", .object = "state", .flags = kKeepEmpty},
      {.row = "reason", .flags = kKeepEmpty},
      {.row = "labels", .flags = kNullWhenEmpty},
      {.row = "taints", .flags = kNullWhenEmpty},
      {.row = "message", .flags = kKeepEmpty},
  };
  static constexpr std::string_view kNotStored[] = {"kind", "resourceVersion", "ip", "timestamp"};
  static constexpr std::string_view kWriteError = "convert models to string error, ";
};

// The row of a node as its agent reports it (see NodeReportRows). Fails with
// "convert models to string error, <cause>" when a value cannot be encoded.
inline Result<v1::DBNodeInfo> ConvertNodeObject2DBNode(const v1::NodeResource& node) {
  return ObjectToRow<NodeReportRows, v1::DBNodeInfo>(node);
}

}  // namespace quellith::convert
