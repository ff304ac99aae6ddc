// The keys of a node, device or task delete, all checked before anything is
// deleted.
#pragma once

#include <expected>
#include <string>

#include "cmd/apiserver/app/router/common/conditions.h"
#include "cmd/apiserver/app/router/resources/kinds.h"
#include "pkg/apiserver/handler/params/delete_params.h"
#include "util/result/result.h"

namespace quellith::resourceroutes {

struct DeleteRequest {
  // True when the first value of "force-delete" is "true".
  bool force = false;
  // The conditions without "force-delete".
  handler::DeleteParams params;
};

// Checks every key of `conditions` for `kind`: "force-delete" for all;
// "ip" (each value a valid IP) for nodes and devices; "uuid" for devices;
// "name" for tasks. Any other key ("sync" and, for tasks, "ip" included)
// fails with "Unsupport params %s=%s" (key, values in brackets); an invalid
// IP with "validation params ip=%s error, %s". The texts come without the
// kind's prefix.
Result<DeleteRequest> CheckDeleteKeys(Kind kind,
                                      const router::common::ConditionsParams& conditions);

}  // namespace quellith::resourceroutes
