// Writing this node's device rows.
#include <set>

#include <fmt/format.h>

#include "pkg/api/v1/json.h"
#include "pkg/clientset/listing.h"
#include "pkg/manager/local.h"
#include "pkg/manager/workers.h"
#include "util/log/log.h"
#include "util/restful/client.h"

namespace quellith::manager {
namespace {

constexpr const char* kDeviceLost = "get device handware info by manager_plugins.so failed.";
constexpr const char* kXpuDisabled = "ERROR_XPU_DISABLED";

Result<std::vector<v1::DBDeviceInfo>> getDevicesInfoFromDB(ResourceManager& worker) {
  auto data = worker.clients.Resources("devices", worker.adminToken)
                  .Get({{"sync", "true"}, {"ip", worker.nodeIp}});
  if (!data) return ErrorOf(data);
  if (data->text.empty() || data->text == "null") return std::vector<v1::DBDeviceInfo>{};
  auto text = clientset::JsonText(*data);
  if (!text) return ErrorOf(text);
  if (text->empty()) return std::vector<v1::DBDeviceInfo>{};
  auto rows = v1::FromJson<std::vector<v1::DBDeviceInfo>>(*text);
  if (!rows) return std::unexpected("parse string to dbdevices failed, " + rows.error());
  return rows;
}

void MarkFailed(v1::DBDeviceInfo& row, const std::string& reason) {
  row.Status = "Failed";
  row.Reason = reason;
}

Outcome Post(ResourceManager& worker, const std::vector<v1::DBDeviceInfo>& rows) {
  return worker.clients.Resources("devices", worker.adminToken).Sync(restful::JsonBody(rows));
}

}  // namespace

Outcome syncDevicesResource(ResourceManager& worker, std::vector<v1::DBDeviceInfo> collected,
                            const std::optional<std::string>& collection_error) {
  auto stored = getDevicesInfoFromDB(worker);
  if (!stored) return std::unexpected("get devices info from database failed, " + stored.error());
  if (!worker.xpuEnable) {
    if (stored->empty()) return {};
    for (v1::DBDeviceInfo& row : *stored) MarkFailed(row, kXpuDisabled);
    return Post(worker, *stored);
  }
  const int64_t version = NowUnixMillis();
  std::vector<v1::DBDeviceInfo> rows;
  if (collection_error) {
    for (v1::DBDeviceInfo& row : *stored) {
      row.ResourceVersion = version;
      MarkFailed(row, *collection_error);
      rows.push_back(std::move(row));
    }
  } else {
    std::set<std::string> found;
    for (v1::DBDeviceInfo& row : collected) {
      row.ResourceVersion = version;
      row.Status = "Running";
      row.Reason = "";
      if (row.Uuid) found.insert(*row.Uuid);
      rows.push_back(std::move(row));
    }
    for (v1::DBDeviceInfo& row : *stored) {
      if (!row.Uuid || row.Uuid->empty() || found.contains(*row.Uuid)) continue;
      row.ResourceVersion = version;
      MarkFailed(row, kDeviceLost);
      log::Error("sync devices={} to database failed, {}", *row.Uuid, kDeviceLost);
      rows.push_back(std::move(row));
    }
  }
  if (!rows.empty()) {
    if (auto posted = Post(worker, rows); !posted) return posted;
  }
  log::Info("sync devices info to database success...");
  return {};
}

Outcome RunLocalPass(ResourceManager& worker, const CollectSources& sources) {
  Collection collected = CollectNodeResourcesInfo(worker, sources);
  if (collected.error) log::Error("{}", *collected.error);
  if (auto node = syncNodeResource(worker, collected.node, collected.error); !node) {
    return std::unexpected("sync node info to database failed, " + node.error());
  }
  if (auto devices = syncDevicesResource(worker, std::move(collected.devices), collected.error);
      !devices) {
    return std::unexpected("sync devices info to database failed, " + devices.error());
  }
  return {};
}

Outcome ResourceManager::LocalPass() { return RunLocalPass(*this, DefaultCollectSources()); }

}  // namespace quellith::manager
