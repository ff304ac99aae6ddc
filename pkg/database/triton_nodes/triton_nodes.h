// Table triton_nodes (collection "triton_nodes"): per inference client
// application, whose API server the client asked (local IP) and which node
// was chosen to run the inference server for it (remote IP). Only the API
// server that holds it reads the table, so its row is declared here. The
// JSON of a row shows the bookkeeping block under "ID", "CreatedAt",
// "UpdatedAt" and "DeletedAt".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "pkg/api/v1/fields.h"
#include "util/db/conditions.h"
#include "util/db/model.h"
#include "util/db/table.h"
#include "util/result/result.h"

namespace quellith::database {

struct DBTritonNode {
  using Self = DBTritonNode;
  // The name the encoding failure message uses.
  static constexpr std::string_view kTypeName = "triton_nodes";

  uint64_t ID = 0;
  std::string Application;
  std::optional<std::string> LocalIp;
  std::optional<std::string> RemoteIp;
  db::Model Model;

  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(ID, "id").Column("id").PrimaryKey(),
                      QL_FIELD(Application, "application").Column("application").Index(),
                      QL_FIELD(LocalIp, "local_ip").Column("local_ip"),
                      QL_FIELD(RemoteIp, "remote_ip").Column("remote_ip"),
                      QL_FIELD(Model, "").InlineJson().NoYaml().InlineColumns()};
  }
  friend bool operator==(const DBTritonNode&, const DBTritonNode&) = default;
};

// The inference-server node table: the shared table rules, with the
// table's own write and listing. Delete deletes by "application",
// "local_ip" and "remote_ip" (soft, or for good with force, soft-deleted
// rows included); other keys are ignored, and conditions without a known
// key are refused by the store and nothing changes. ClearTable removes every
// row for good ("clear triton_nodes from database failed, %s").
class TritonTable : public db::Table<DBTritonNode> {
 public:
  using db::Table<DBTritonNode>::Table;

  // No live row of the application: inserts the record. Otherwise, when
  // the stored or the incoming remote IP is absent, fails with
  // "application=%s triton_nodes's remote_ip is nil."; with the same remote
  // IP nothing is written (also when the local IP differs); with another
  // one the set fields are written onto the row (the record takes its id).
  Outcome CreateOrUpdate(DBTritonNode& row) const;
  // As CreateOrUpdate, for a record whose id and times the caller does not keep.
  Outcome CreateOrUpdate(DBTritonNode&& row) const { return CreateOrUpdate(row); }
  // Rows by "application", "local_ip", "remote_ip" and "deleted_at" (only
  // soft-deleted rows); other keys are ignored. Oldest first (created_at,
  // then updated_at). With "last" (any value): only the matching row with
  // the highest id, failing with "get triton last node error, %s" when
  // there is none ("record not found") or the store fails.
  Result<std::vector<DBTritonNode>> Get(const db::Conditions& conditions) const;
};

const TritonTable& TritonNodes();

}  // namespace quellith::database
