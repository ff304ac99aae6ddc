// The resource action service (table resource_actions).
#pragma once

#include "pkg/apiserver/handler/resources/service.h"

namespace quellith::resources {

class ResourceActionAPIServer final : public ResourceActionsAPIInterface {
 public:
  // Removes every row for good; the table's error unchanged.
  Outcome Clear() const override;
  // Stores each action in order as a new, unsynced row, every one with the one version this call
  // takes: a text content unchanged, any other content as its JSON text. The first failure ends the
  // call: "Create resource action failed, %s"; the actions stored before it stay.
  Outcome Create(const std::vector<v1::ResourceAction>& actions) const override;
  // Always the raw rows the conditions select (the table refuses keys it does not know). Error "get
  // data from database failed, %s".
  Result<std::vector<database::DBResourceAction>> Get(
      const db::Conditions& conditions) const override;
  // Marks the row of each posted id synced, with the one version this call takes; other rows are
  // untouched. The first failure ends the call: "Sync resource action failed, %s".
  Outcome Sync(std::vector<database::DBResourceAction> rows) const override;
};

}  // namespace quellith::resources
