// The URL queries of the networking routes: whatever the query, the parsers
// answer a value or an error; an accepted address run stays within its
// bound and holds IPv4 addresses of one valid node type; accepted member
// filters use only the keys the member table knows.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "cmd/apiserver/app/router/networking/params/params.h"
#include "fuzz/fuzz_check.h"
#include "pkg/api/v1/ipv4.h"
#include "pkg/api/v1/validation.h"
#include "util/common/query_int.h"

using namespace quellith;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto number = util::ParseQueryInt(text)) {
    const std::string written = std::to_string(*number);
    auto back = util::ParseQueryInt(written);
    fuzz::Check(back.has_value() && *back == *number, "integer round trip", written);
  }
  const restful::QueryValues query = restful::ParseQuery(text);
  (void)router::networking::ActingUser(query);
  (void)router::networking::parseGetActionsParams(query);
  if (auto conditions = router::networking::parseGetNetworkingNodesParams(query)) {
    static const std::set<std::string> known = {"ip", "order", "ui-status", "node_type",
                                                "structured-data"};
    for (const auto& [key, value] : *conditions) {
      fuzz::Check(known.contains(key), "member filters use known keys", key);
    }
  }
  if (auto nodes = router::networking::getContinuousNodes(query)) {
    fuzz::Check(nodes->size() <= router::networking::kMaxNodesPerRequest, "run within its bound",
                std::to_string(nodes->size()));
    for (const v1::Node& node : *nodes) {
      fuzz::Check(v1::IPv4::Parse(node.IP).has_value(), "run of IPv4 addresses", node.IP);
      fuzz::Check(v1::ValidationNodeType(node.NodeType).has_value(), "run of one valid type",
                  node.NodeType);
    }
  }
  return 0;
}
