// The inference-server node records (table triton_nodes): for each
// inference client application, the node that answered it and the node
// chosen to run its inference server. Used by the SDK routes; no routes of
// its own. Stateless; any number of request threads may use it at once.
#pragma once

#include <expected>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "pkg/database/triton_nodes/triton_nodes.h"
#include "util/db/conditions.h"
#include "util/result/result.h"

namespace quellith::v1 {
struct TritonNode;
}

namespace quellith::triton {

// A listing: the rows themselves, or their JSON text.
using Listing = std::variant<std::vector<database::DBTritonNode>, std::string>;
// Delete conditions: each key with one value.
using DeleteParams = std::map<std::string, std::string, std::less<>>;

class TritonNodeAPIInterface {
 public:
  virtual ~TritonNodeAPIInterface() = default;
  virtual Outcome Clear() const = 0;
  virtual Outcome CreateOrUpdate(const v1::TritonNode& node) const = 0;
  virtual Outcome Delete(bool force, const DeleteParams& conditions) const = 0;
  virtual Result<Listing> Get(const db::Conditions& conditions) const = 0;
};

}  // namespace quellith::triton
