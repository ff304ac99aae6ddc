// The node service (table resource_nodes).
#pragma once

#include <memory>

#include "pkg/apiserver/handler/resources/service.h"

namespace quellith::resources {

class ListCache;

class NodesAPIServer final : public NodesAPIInterface {
 public:
  // Listings of the whole table are answered from a reply kept while the store has had no commit
  // since (see list_cache.h).
  NodesAPIServer();

  // Removes every row for good; the table's error unchanged.
  Outcome Clear() const override;
  // Deletes by "ip", one table delete per value (soft, or for good with force). Every key is
  // checked first: another key fails with "Unsupport params key=%s" and nothing is deleted. A value
  // that fails: "delete nodes %s=%s failed from database." (key, value).
  Outcome Delete(bool force, const DeleteParams& params) const override;
  // The rows the conditions select: raw rows with `sync` or "structured-data" false (see
  // AsksForRawRows), else the structured list. Errors of the table and of the converter unchanged;
  // one bad row fails the reply.
  ListingResult<NodesListing> Get(bool sync, const db::Conditions& conditions) const override;
  // Writes each row in order (its id cleared) onto the live row with its ip and node type, or as a
  // new row. The first failure ends the call: "sync node=%s from database failed, %s" (ip, cause).
  Outcome Sync(std::vector<database::DBNodeInfo> rows) const override;

 private:
  std::shared_ptr<ListCache> cache_;
};

}  // namespace quellith::resources
