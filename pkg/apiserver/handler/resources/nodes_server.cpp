#include "pkg/apiserver/handler/resources/nodes_server.h"

#include <fmt/format.h>

#include <memory>

#include "pkg/apiserver/handler/resources/list_cache.h"
#include "pkg/apiserver/handler/resources/list_table.h"
#include "pkg/database/nodes/nodes.h"
#include "util/log/log.h"
#include "util/result/result.h"

namespace quellith::resources {

Outcome NodesAPIServer::Clear() const {
  if (auto cleared = database::Nodes().ClearTable(); !cleared) {
    return ErrorOf(cleared);
  }
  return {};
}

Outcome NodesAPIServer::Delete(bool force, const DeleteParams& params) const {
  auto deleted = handler::deleteWithParams(
      params, {"ip"},
      [force](const std::string& key, const std::string& value) -> Outcome {
        if (auto done = database::Nodes().Delete(force, {{key, value}}); !done) {
          // The reply names the row only; the cause goes to the log.
          log::Error("delete nodes {}={} failed, {}", key, value, done.error());
          return std::unexpected(
              fmt::format("delete nodes {}={} failed from database.", key, value));
        }
        return {};
      },
      [](const std::string& key, const std::vector<std::string>&) {
        return fmt::format("Unsupport params key={}", key);
      });
  if (!deleted) return ErrorOf(deleted);
  return {};
}

NodesAPIServer::NodesAPIServer() : cache_(std::make_shared<ListCache>()) {}

ListingResult<NodesListing> NodesAPIServer::Get(bool sync, const db::Conditions& conditions) const {
  return ListTable<NodesListing>(*cache_, sync, conditions);
}

Outcome NodesAPIServer::Sync(std::vector<database::DBNodeInfo> rows) const {
  for (auto& row : rows) {
    row.ID = 0;
    if (auto synced = database::Nodes().CreateOrUpdate(row); !synced) {
      return std::unexpected(fmt::format("sync node={} from database failed, {}",
                                         row.IP.value_or(""), synced.error()));
    }
  }
  return {};
}

}  // namespace quellith::resources
