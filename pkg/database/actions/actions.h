// Table resource_actions (collection "actions"): label and taint changes
// waiting to be applied to nodes and jobs. A row is inserted unsynced and
// marked synced once its target's agent has applied it; rows are never
// deleted one by one, only cleared with the table. The JSON of a row is also
// the body of the action sync route and of the action listing; the
// bookkeeping block is hidden from it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "pkg/api/v1/fields.h"
#include "pkg/api/v1/types.h"
#include "util/db/conditions.h"
#include "util/db/model.h"
#include "util/result/result.h"

namespace quellith::database {

struct DBResourceAction {
  using Self = DBResourceAction;
  static constexpr std::string_view kTypeName = "DBResourceAction";

  uint64_t ID = 0;
  std::optional<int64_t> ResourceVersion;
  std::optional<std::string> Action;     // "add", "set", "merge", "delete" or "update"
  std::optional<v1::KindType> Kind;      // kind of the target object ("Node", "Job", ...)
  std::optional<std::string> Name;       // name of the target object
  std::optional<std::string> FieldPath;  // dotted path of the changed field
  std::optional<std::string> Content;    // a text unchanged, or the JSON of another value
  bool Synced = false;                   // stored as 1 / 0
  db::Model Model;

  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(ID, "id").Column("id").PrimaryKey(),
                      QL_FIELD(ResourceVersion, "resourceVersion").Column("resource_version"),
                      QL_FIELD(Action, "action").Column("action"),
                      QL_FIELD(Kind, "kind").Column("kind"),
                      QL_FIELD(Name, "name").Column("name").Index(),
                      QL_FIELD(FieldPath, "fieldPath").Column("field_path"),
                      QL_FIELD(Content, "content").Column("content"),
                      QL_FIELD(Synced, "synced").Column("synced"),
                      QL_FIELD(Model, "").NoJson().NoYaml().InlineColumns()};
  }
  friend bool operator==(const DBResourceAction&, const DBResourceAction&) = default;

  std::string TableName() const { return "resource_actions"; }
  // The JSON text; "" (logged) when encoding fails.
  std::string String() const;

  // Creates the table or adds what it lacks (success is logged); fails with
  // "auto create <table> table in database failed, error %s".
  [[nodiscard]] static Outcome CreateTable();
  // Removes every row for good ("clear resource_actions from database
  // failed, %s").
  static Outcome ClearTable();
  // Inserts the row as it is (no lookup); sets its id.
  Outcome Create();
  // Writes the set fields onto the live row whose id is the record's id, so
  // it can mark a row synced but never unsynced. A record without an id is
  // refused and nothing changes.
  Outcome Sync();
  // Live rows, oldest first, by "kind", "name", "action", "field_path",
  // "resource_version" (equality), "synced" ("true"/"false" or a truth
  // value), "limit" (at most n rows; negative: no limit; not a decimal
  // integer: "params limit convert string to int failed, %s"), "content" and
  // "labels" (fuzzy search of the content, with "condition"). Any other key
  // fails with "Unsupport params %s=%s".
  static Result<std::vector<DBResourceAction>> Get(const db::Conditions& conditions);
};

}  // namespace quellith::database
