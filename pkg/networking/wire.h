// The JSON bodies the networking daemon sends to API servers: the sync body
// and the membership action records it passes on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "pkg/api/v1/fields.h"
#include "pkg/api/v1/row_travel.h"
#include "pkg/api/v1/rows.h"
#include "pkg/api/v1/types.h"
#include "util/result/result.h"

namespace quellith::networking {

// A membership action as an API server lists it (GET networking/actions):
// the keys of the one action row (v1::DBNetworkingAction), read in a form of
// the daemon's own. The daemon never interprets more of it than it needs and
// passes it on unchanged: the time stays in the text form it was read in, and
// an action kind it does not know stays the integer it was, so that a
// damaged action from a peer is judged (action_check.h) rather than failing
// the decode. Reading the codec's form and writing it back gives the same
// bytes.
struct ActionRecord {
  using Self = ActionRecord;
  uint64_t ID = 0;
  std::optional<int> Action;  // 0 add (join), 1 delete (leave)
  std::optional<int64_t> Version;
  std::optional<std::string> Nodes;        // JSON text of a list of v1::Node
  std::optional<std::string> CreatedTime;  // RFC 3339 text as read
  std::optional<std::string> CreatedBy;
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(ID, "id").Always(),
                      QL_FIELD(Action, "action").Always(),
                      QL_FIELD(Version, "version").Always(),
                      QL_FIELD(Nodes, "nodes").Always(),
                      QL_FIELD(CreatedTime, "created_time").Always(),
                      QL_FIELD(CreatedBy, "created_by")};
  }
  friend bool operator==(const ActionRecord&, const ActionRecord&) = default;
};
// A key added to the action row must be read (and so passed on) here too.
static_assert(v1::ReadsEveryKeyOf<ActionRecord, v1::DBNetworkingAction>());

// The body of POST networking/sync. Every key is written; an unset list is
// written as null (the start-up writes), a set one as an array, empty or not
// (the leader's push). The receiver orders the members by their place in
// UpdateNodes and drops every member it does not name.
struct NetworkingSyncInfo {
  using Self = NetworkingSyncInfo;
  std::optional<std::vector<v1::NodeCommon>> UpdateNodes;
  std::optional<std::vector<v1::NodeCommon>> DeleteNodes;
  std::optional<std::vector<ActionRecord>> SyncActions;
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(UpdateNodes, "UpdateNodes").Always(),
                      QL_FIELD(DeleteNodes, "DeleteNodes").Always(),
                      QL_FIELD(SyncActions, "SyncActions").Always()};
  }
  friend bool operator==(const NetworkingSyncInfo&, const NetworkingSyncInfo&) = default;
};

// The compact JSON text of the sync body, keys in the order above.
std::string SyncInfoJson(const NetworkingSyncInfo& info);

// The JSON text of action records, and their reading from a listing's rows.
std::string ActionJson(const ActionRecord& action);
Result<ActionRecord> ParseAction(std::string_view text);

// The JSON text of a member list as written to logs: every non-empty
// "verification_code" shows as "***"; the rest is the wire form.
std::string NodesLogJson(const std::vector<v1::NodeCommon>& nodes);

}  // namespace quellith::networking
