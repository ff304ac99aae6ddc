#include "pkg/apiserver/handler/triton/triton_server.h"

#include <fmt/format.h>

#include <optional>
#include <string_view>

#include "pkg/api/v1/json.h"
#include "pkg/api/v1/types.h"
#include "util/log/log.h"

namespace quellith::triton {
namespace {

// The table column a delete key names; "" for a key that is skipped, none
// for a key that is refused.
std::optional<std::string_view> DeleteColumn(std::string_view key) {
  if (key == "sync" || key == "force-delete") return std::string_view();
  if (key == "localIP" || key == "localIp" || key == "local-ip" || key == "local_ip") {
    return std::string_view("local_ip");
  }
  if (key == "remoteIP" || key == "remoteIp" || key == "remote-ip" || key == "remote_ip") {
    return std::string_view("remote_ip");
  }
  if (key == "application") return std::string_view("application");
  return std::nullopt;
}

}  // namespace

Outcome TritonNodeAPIServer::Clear() const {
  if (auto cleared = database::TritonNodes().ClearTable(); !cleared) {
    return ErrorOf(cleared);
  }
  return {};
}

Outcome TritonNodeAPIServer::CreateOrUpdate(const v1::TritonNode& node) const {
  database::DBTritonNode row;
  row.Application = node.Application;
  row.LocalIp = node.LocalIp;
  row.RemoteIp = node.RemoteIp;
  if (auto stored = database::TritonNodes().CreateOrUpdate(row); !stored) return ErrorOf(stored);
  return {};
}

Outcome TritonNodeAPIServer::Delete(bool force, const DeleteParams& conditions) const {
  db::DeleteConditions columns;
  for (const auto& [key, value] : conditions) {
    auto column = DeleteColumn(key);
    if (!column) return std::unexpected(db::UnsupportedParam(key, value));
    if (!column->empty()) columns[std::string(*column)] = value;
  }
  if (auto deleted = database::TritonNodes().Delete(force, columns); !deleted) {
    return ErrorOf(deleted);
  }
  auto application = columns.find("application");
  log::Info("delete triton client={} success from db.",
            application == columns.end() ? "" : application->second);
  return {};
}

Result<Listing> TritonNodeAPIServer::Get(const db::Conditions& conditions) const {
  auto rows = database::TritonNodes().Get(conditions);
  if (!rows) {
    return std::unexpected(fmt::format("get triton nodes from db failed, {}", rows.error()));
  }
  if (conditions.contains("sync")) return Listing(std::move(*rows));
  return Listing(v1::ToJson(*rows));
}

}  // namespace quellith::triton
