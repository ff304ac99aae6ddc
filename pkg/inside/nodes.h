// Nodes between their API form (v1::NodeResource) and their table row
// (DBNodeInfo).
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "pkg/api/v1/types.h"
#include "pkg/database/nodes/nodes.h"
#include "util/result/result.h"

namespace quellith::inside {

// The row of a node as its agent reports it; id and times are left to the
// store. The row is a full report, so a sync replaces what it states:
//   IP (Spec.IP, else the object's name) and NodeType when non-empty;
//   ResourceVersion when not 0;
//   Models, Labels and Taints always, as JSON texts ([] and {} when empty);
//   Status (the state), Reason and Message always, also when empty;
//   Reserved, Capacity, Available and Utilization as JSON texts when the
//   node has them.
// A field added to both the node and the row is stored the same way (see
// convert::NodeRows). A value that cannot be encoded fails it with "convert
// node to db node info failed, <cause>": no node is stored with a part left
// out.
Result<database::DBNodeInfo> ConvertNode2DBNode(const v1::NodeResource& node);

// The node of a stored row: kind "Node"; the IP as both the object's name
// and Spec.IP; labels (an empty text counts as none), taints, version,
// node type, the parsed reserved, capacity, available and utilization,
// state, reason, models and message; and the row's times (a soft-deleted row
// gains its delete time and keeps its stored state). A stored text that
// cannot be read fails the conversion with the reader's message (an empty
// taints text included), the first in the node's field order.
Result<v1::NodeResource> ConvertDBNode2NodeObject(const database::DBNodeInfo& row);
// No row gives no node and no error.
Result<std::optional<v1::NodeResource>> ConvertDBNode2NodeObject(const database::DBNodeInfo* row);

}  // namespace quellith::inside
