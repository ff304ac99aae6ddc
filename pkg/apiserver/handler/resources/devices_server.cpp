#include "pkg/apiserver/handler/resources/devices_server.h"

#include <fmt/format.h>

#include <memory>

#include "pkg/apiserver/handler/resources/list_cache.h"
#include "pkg/apiserver/handler/resources/list_table.h"
#include "pkg/database/devices/devices.h"
#include "util/log/log.h"
#include "util/result/result.h"

namespace quellith::resources {

namespace {

// Deletes the rows the conditions select; a failure names `key`=`value`.
Outcome RemoveDevices(bool force, const db::DeleteConditions& conditions, const std::string& key,
                      const std::string& value) {
  if (auto done = database::Devices().Delete(force, conditions); !done) {
    // The reply names the row only; the cause goes to the log.
    log::Error("delete device {}={} failed, {}", key, value, done.error());
    return std::unexpected(fmt::format("delete device {}={} failed from database.", key, value));
  }
  return {};
}

}  // namespace

Outcome DeviceAPIServer::Clear() const {
  if (auto cleared = database::Devices().ClearTable(); !cleared) {
    return ErrorOf(cleared);
  }
  return {};
}

Outcome DeviceAPIServer::Delete(bool force, const DeleteParams& params) const {
  // One device is one row per node that reports it, so a uuid can name rows
  // of several nodes. Given IPs too, the uuids name only the rows of those
  // IPs: a departed node's copy of a device goes without the live row that
  // another node keeps of it.
  const auto ips = params.find("ip");
  const auto uuids = params.find("uuid");
  const bool scoped = ips != params.end() && uuids != params.end() && !ips->second.empty() &&
                      !uuids->second.empty();
  auto deleted = handler::deleteWithParams(
      params, {"ip", "uuid"}, [&](const std::string& key, const std::string& value) -> Outcome {
        if (!scoped) return RemoveDevices(force, {{key, value}}, key, value);
        // The pairs are walked once, under the uuid key.
        if (key == "ip") return {};
        for (const std::string& ip : ips->second) {
          auto done = RemoveDevices(force, {{"ip", ip}, {"uuid", value}}, key, value);
          if (!done) return done;
        }
        return {};
      });
  if (!deleted) return ErrorOf(deleted);
  return {};
}

DeviceAPIServer::DeviceAPIServer() : cache_(std::make_shared<ListCache>()) {}

ListingResult<DevicesListing> DeviceAPIServer::Get(bool sync,
                                                   const db::Conditions& conditions) const {
  return ListTable<DevicesListing>(*cache_, sync, conditions);
}

Outcome DeviceAPIServer::Sync(std::vector<database::DBDeviceInfo> rows) const {
  for (auto& row : rows) {
    row.ID = 0;
    if (auto synced = database::Devices().CreateOrUpdate(row); !synced) {
      return std::unexpected(fmt::format("sync device={} from database failed, {}",
                                         row.Uuid.value_or(""), synced.error()));
    }
  }
  return {};
}

}  // namespace quellith::resources
