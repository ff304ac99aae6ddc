#include "pkg/database/triton_nodes/triton_nodes.h"

#include <fmt/format.h>

#include "pkg/api/v1/json_codec.h"
#include "util/log/log.h"

QL_JSON_INSTANTIATE(quellith::database::DBTritonNode);
QL_JSON_INSTANTIATE(std::vector<quellith::database::DBTritonNode>);

namespace quellith::database {
namespace {

// Only the row with the highest id among those the other keys select.
db::KeyRule NewestOnly() {
  return
      [](db::Query& q, std::string_view, const db::CondValue&, const db::Conditions&) -> Outcome {
        q.OrderBy("`id` DESC");
        q.Limit(1);
        return {};
      };
}

}  // namespace

const TritonTable& TritonNodes() {
  static const TritonTable table(db::TableSpec{
      .name = "triton_nodes",
      .collection = "triton_nodes",
      .natural_key = {"application"},
      .order_by = "`created_at` ASC, `updated_at` ASC, `id` ASC",
      .get_keys = {{"application", db::Equal("application")},
                   {"local_ip", db::Equal("local_ip")},
                   {"remote_ip", db::Equal("remote_ip")},
                   {"deleted_at", db::OnlyDeleted()},
                   {"last", NewestOnly()}},
      .delete_keys = {{"application", db::Equal("application")},
                      {"local_ip", db::Equal("local_ip")},
                      {"remote_ip", db::Equal("remote_ip")}},
      .refuse_unknown_delete_keys = false,
  });
  return table;
}

Outcome TritonTable::CreateOrUpdate(DBTritonNode& row) const {
  auto found = InsertOrFind(row);
  if (!found) return ErrorOf(found);
  if (!*found) return {};
  const DBTritonNode& stored = **found;
  if (!stored.RemoteIp || !row.RemoteIp) {
    return std::unexpected(
        fmt::format("application={} triton_nodes's remote_ip is nil.", row.Application));
  }
  if (*stored.RemoteIp == *row.RemoteIp) {
    log::Info("application={} triton_nodes not change, not need to update.", row.Application);
    return {};
  }
  row.ID = stored.ID;
  return UpdateById(row);
}

Result<std::vector<DBTritonNode>> TritonTable::Get(const db::Conditions& conditions) const {
  auto rows = db::Table<DBTritonNode>::Get(conditions);
  if (!conditions.contains("last")) return rows;
  if (!rows) return std::unexpected(fmt::format("get triton last node error, {}", rows.error()));
  if (rows->empty()) {
    return std::unexpected(fmt::format("get triton last node error, {}", db::kRecordNotFound));
  }
  return rows;
}

}  // namespace quellith::database
