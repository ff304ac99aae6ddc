// What the networking routes read from a request's URL query. Every parser
// fails with the text the route wraps in its failure message; nothing is
// called before a request has parsed.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "pkg/api/v1/types.h"
#include "util/db/conditions.h"
#include "util/restful/url.h"
#include "util/result/result.h"

namespace quellith::router::networking {

// The most nodes one request may name, posted or as a run of addresses:
// every node costs requests to that node and a worker of the service's
// fan-outs.
inline constexpr int kMaxNodesPerRequest = 256;

// GET "/actions": "limit" and "version" as integers, "created_time" as
// text. Failures: "input param limit error, limit must int type,
// error=<cause>", the same for version, and "unsupport params <key>=[<values>]"
// for any other key.
Result<db::Conditions> parseGetActionsParams(const restful::QueryValues& query);

// GET "/nodes": "ip" (an IP address), "order" (an integer), "status" (0:
// the members that are "Ready", 1: those in another state, through the
// member table's "ui-status"), "node_type" ("server" or "end-side"),
// "structured-data" (text; "false" gives a bare array); "user-name" is
// accepted and ignored. Failures: "validation params ip error, <cause>",
// "input param order error, order must int type, error <cause>", "input
// param status error, status must int type [0, 1], error <cause>",
// "validation params node_type error, <cause>", and "unsupport params
// <key>=[<values>]" for any other key.
Result<db::Conditions> parseGetNetworkingNodesParams(const restful::QueryValues& query);

// The run of nodes that add-continuous-nodes and delete-continuous-nodes
// name: from "node-ip" on, "node-num" addresses (1 when absent; 0 to
// kMaxNodesPerRequest), skipping network and broadcast addresses under
// "subnet-mask" when one is given, each of "node-type" ("server" when
// absent or empty). Failures: "please input params node-ip, which node will
// been start add to networking.", the node-type text, "input params
// node-num type failed, please input int, <cause>", "input params
// node-num=<n> out of range, please input int in [0, 256].", and the errors
// of the address run.
Result<std::vector<v1::Node>> getContinuousNodes(const restful::QueryValues& query);

// The acting user of a join or leave: the first "user" value when the key
// is present (possibly empty), none otherwise.
std::optional<std::string> ActingUser(const restful::QueryValues& query);

}  // namespace quellith::router::networking
