// Table networking_actions (collection "networking-actions"): the journal of
// membership actions (join = add 0, leave = delete 1), each identified by
// its action and version. The JSON of a row is also the wire form in which
// the networking daemon posts and reads actions: every key but
// "created_by" is always written (an absent value as null). The row has no
// bookkeeping block: it carries no store times and is never soft-deleted;
// rows leave only by clearing.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "pkg/api/v1/datetime.h"
#include "pkg/api/v1/fields.h"
#include "pkg/api/v1/types.h"
#include "util/db/conditions.h"
#include "util/result/result.h"

namespace quellith::database {

struct DBNetworkingAction {
  using Self = DBNetworkingAction;
  static constexpr std::string_view kTypeName = "DBNetworkingAction";

  uint64_t ID = 0;
  std::optional<v1::ActionType> Action;  // 0 add (join), 1 delete (leave)
  std::optional<int64_t> Version;        // creation time in Unix milliseconds
  std::optional<std::string> Nodes;      // JSON text of the v1::Node list
  std::optional<v1::Time> CreatedTime;
  std::optional<std::string> CreatedBy;

  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(ID, "id").Always().Column("id").PrimaryKey(),
                      QL_FIELD(Action, "action").Always().Column("action"),
                      QL_FIELD(Version, "version").Always().Column("version").Index(),
                      QL_FIELD(Nodes, "nodes").Always().Column("nodes"),
                      QL_FIELD(CreatedTime, "created_time").Always().Column("created_time"),
                      QL_FIELD(CreatedBy, "created_by").Column("created_by")};
  }
  friend bool operator==(const DBNetworkingAction&, const DBNetworkingAction&) = default;

  std::string TableName() const { return "networking_actions"; }
  // The JSON text; "" (logged) when encoding fails.
  std::string String() const;

  // Creates the table or adds what it lacks (success is logged); fails with
  // "auto create <table> table in database failed, error %s".
  [[nodiscard]] static Outcome CreateTable();
  // Removes every row ("clear networking_actions tables from database
  // failed, %s").
  static Outcome ClearTable();

  // Inserts the action.
  Outcome Create();
  // Inserts the action unless a row has the same action and version; then
  // nothing changes and the call succeeds.
  Outcome Sync();

  // The actions, highest version first (equal versions: lowest id first):
  // - none of "version", "created_time" (an empty text counts as absent)
  //   and "limit": the newest row alone; "record not found" when the table
  //   is empty;
  // - "limit" -1: every row ("version" and "created_time" not applied);
  // - otherwise the rows with version >= "version" and created_time >=
  //   "created_time" (a date-time in any accepted form), at most "limit"
  //   of them when it is 0 or more.
  // "version" and "limit" are integers (a decimal text is accepted);
  // another type fails. Other keys are ignored.
  static Result<std::vector<DBNetworkingAction>> Get(const db::Conditions& conditions);
};

}  // namespace quellith::database
