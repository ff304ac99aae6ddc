// A node row, as the sync listing sends it, into the node's API form.
#pragma once

#include "pkg/api/v1/rows.h"
#include "pkg/api/v1/types.h"
#include "util/result/result.h"

namespace quellith::convert {

// The node of a row: kind "Node"; the IP as both the object's name and
// Spec.IP; labels (an empty text counts as none), taints, version, node
// type, the parsed reserved, capacity, available and utilization, state,
// reason, models and message. No times (the row on the wire has none). A
// text that cannot be read fails with the reader's message (an empty taints
// text included).
Result<v1::NodeResource> ConvertDBNode2NodeObject(const v1::DBNodeInfo& row);

}  // namespace quellith::convert
