// A node object into the row that the node sync route takes.
#pragma once

#include "pkg/api/v1/rows.h"
#include "pkg/api/v1/types.h"
#include "util/result/result.h"

namespace quellith::convert {

// The row of a node as its agent reports it: IP = the object's name,
// NodeType = the node type of the object's spec; Reserved, Capacity, Available and
// Utilization = their JSON texts when the node has them; Models = the JSON
// text of the model list only when the list is not empty; Status, Reason
// and Message always (possibly empty); Labels and Taints always, "null" when
// the node has none. ID, resource version and times are left unset.
// Fails with ConvertModels2String's error.
Result<v1::DBNodeInfo> ConvertNodeObject2DBNode(const v1::NodeResource& node);

}  // namespace quellith::convert
