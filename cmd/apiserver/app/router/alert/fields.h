// The alert e-mail routes' reading of a request: the listing conditions and
// the one-field change of modify-fields.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "cmd/apiserver/app/router/common/conditions.h"
#include "pkg/api/v1/types.h"
#include "util/db/conditions.h"
#include "util/restful/url.h"
#include "util/result/result.h"

namespace quellith::router::alert {

using common::ConditionsParams;

// The listing conditions of a query: "sync" and "deleted_at" with their
// first value, "is_sync" with its first value ("true" or anything else);
// "ip" and "user-name" accepted and dropped. Any other key (in key order)
// fails with "Unsupport params %s=%s".
Result<ConditionsParams> parseEmailGetParams(const restful::QueryValues& query);

// The table's conditions: texts as they are, "is_sync" a truth value
// (true exactly for "true").
db::Conditions ToTableConditions(const ConditionsParams& conditions);

// The change a modify-fields request asks for.
struct EmailChange {
  std::string action;  // "replace", "append" or "remove"
  std::optional<std::string> server, sender, token;
  std::optional<int> port;
  std::optional<std::vector<std::string>> receivers, cc;
};

// Reads the fields: "cc" and "receviers" as lists (each value split at
// ","), "port", "token", "sender", "server" and "action" by their first
// value. Fails, in this order, with "Unsupport params %s=%s" for another
// key, a refusal of a single-value key without a value, the texts that ask
// for an action, a valid action and a field, "input params \"cc\" error." /
// "input params \"receviers\" error." for an empty list, and the port text
// for a port that is not a decimal integer; then with ValidateAlertEmailValues'
// refusal of a port beyond 65535 or below 0, or of a sender, or (unless the
// action is "remove") a receiver or copy receiver that is not an e-mail
// address.
Result<EmailChange> parseModifyFields(const ConditionsParams& conditions);

// The stored settings with exactly one change applied: the first present
// of server (non-empty), port (1 or more), sender, token (non-empty),
// receivers, copy receivers. A scalar replaces the stored value; a list is
// replaced, put before the stored entries (each entry once, first
// occurrence kept) or removed from them, as the action says. With nothing
// applicable the settings come back unchanged.
v1::AlertEmail ApplyEmailChange(v1::AlertEmail stored, const EmailChange& change);

}  // namespace quellith::router::alert
