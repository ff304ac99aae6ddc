#include "pkg/apiserver/handler/resources/actions_server.h"

#include <fmt/format.h>

#include "pkg/database/actions/actions.h"
#include "pkg/inside/actions.h"
#include "util/result/result.h"

namespace quellith::resources {

Outcome ResourceActionAPIServer::Clear() const {
  if (auto cleared = database::Actions().ClearTable(); !cleared) {
    return ErrorOf(cleared);
  }
  return {};
}

Outcome ResourceActionAPIServer::Create(const std::vector<v1::ResourceAction>& actions) const {
  const int64_t version = NewResourceVersion();
  for (const auto& action : actions) {
    auto row = inside::ConvertAction2DBAction(action);
    if (!row) return std::unexpected(fmt::format("Create resource action failed, {}", row.error()));
    row->ResourceVersion = version;
    if (auto created = database::Actions().Insert(*row); !created) {
      return std::unexpected(fmt::format("Create resource action failed, {}", created.error()));
    }
  }
  return {};
}

Result<std::vector<database::DBResourceAction>> ResourceActionAPIServer::Get(
    const db::Conditions& conditions) const {
  auto rows = database::Actions().Get(conditions);
  if (!rows) {
    return std::unexpected(fmt::format("get data from database failed, {}", rows.error()));
  }
  return rows;
}

Outcome ResourceActionAPIServer::Sync(std::vector<database::DBResourceAction> rows) const {
  const int64_t version = NewResourceVersion();
  for (auto& row : rows) {
    row.ResourceVersion = version;
    row.Synced = true;
    if (auto synced = database::Actions().UpdateById(row); !synced) {
      return std::unexpected(fmt::format("Sync resource action failed, {}", synced.error()));
    }
  }
  return {};
}

}  // namespace quellith::resources
