// The device service (table resource_devices).
#pragma once

#include <memory>

#include "pkg/apiserver/handler/resources/service.h"

namespace quellith::resources {

class ListCache;

class DeviceAPIServer final : public DevicesAPIInterface {
 public:
  // Listings of the whole table are answered from a reply kept while the store has had no commit
  // since (see list_cache.h).
  DeviceAPIServer();

  // Removes every row for good; the table's error unchanged.
  Outcome Clear() const override;
  // Deletes by "ip" and "uuid", one table delete per value (soft, or for good with force). With
  // values under both keys, only the rows that match one of the IPs and one of the uuids go (a uuid
  // names a device on every node that reports it). Every key is checked first: another key fails
  // with "Unsupport params %s=%s" and nothing is deleted. A value that fails: "delete device %s=%s
  // failed from database." (key, value).
  Outcome Delete(bool force, const DeleteParams& params) const override;
  // The rows the conditions select: raw rows with `sync`, else the structured list (an empty array
  // when there are none). Errors of the table and of the converter unchanged.
  ListingResult<DevicesListing> Get(bool sync, const db::Conditions& conditions) const override;
  // Writes each row in order (its id cleared) onto the live row with its uuid and ip, or as a new
  // row. The first failure ends the call: "sync device=%s from database failed, %s" (uuid, cause).
  Outcome Sync(std::vector<database::DBDeviceInfo> rows) const override;

 private:
  std::shared_ptr<ListCache> cache_;
};

}  // namespace quellith::resources
