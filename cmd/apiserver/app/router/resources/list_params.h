// The query of a node, device or task list: which keys each kind accepts and
// the checks on their values.
#pragma once

#include <expected>
#include <string>

#include "cmd/apiserver/app/router/common/conditions.h"
#include "cmd/apiserver/app/router/resources/kinds.h"
#include "util/db/conditions.h"
#include "util/restful/url.h"
#include "util/result/result.h"

namespace quellith::resourceroutes {

struct ListParams {
  // True when the first value of "sync" is "true": this server's own rows.
  bool sync = false;
  // Each accepted key with its first value, or all values for "labels";
  // these conditions are what a member forwards to the leader.
  router::common::ConditionsParams conditions;
};

// Parses a list's query for `kind`. "user-name" is accepted and left out of
// the conditions. Fails with the first problem found (keys in ascending
// order): "Unsupport params %s=%s" (key, its values in brackets) for a key
// the kind does not accept; "validation params ip=%s error, %s" for an IP
// that is not one (tasks: "validation params host_ip=%s error, %s", for
// "ip" and "host_ip"); "validation params node_type=%s error, %s" for a
// node type other than "server" and "end-side".
Result<ListParams> ParseGetParams(Kind kind, const restful::QueryValues& query);

// The conditions in the form the tables read: "labels" as a list of texts,
// every other key as its first text.
db::Conditions TableConditions(const router::common::ConditionsParams& conditions);

}  // namespace quellith::resourceroutes
