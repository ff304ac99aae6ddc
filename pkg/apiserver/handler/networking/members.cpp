#include <set>

#include "pkg/apiserver/handler/networking/service.h"

namespace quellith::networkingapi {

std::string MemberKey(std::string_view node_type, std::string_view ip) {
  std::string key;
  key.reserve(node_type.size() + 1 + ip.size());
  key.append(node_type).append("/").append(ip);
  return key;
}

std::vector<v1::Node> ReduceByIP(const std::vector<v1::Node>& nodes) {
  std::vector<v1::Node> reduced;
  std::set<std::string_view> seen;
  for (const v1::Node& node : nodes) {
    if (seen.insert(node.IP).second) reduced.push_back(node);
  }
  return reduced;
}

std::string MembershipLeader(const std::vector<database::DBNetworkingNode>& rows) {
  std::string leader;
  for (const auto& row : rows) {
    if (row.RelativeOrder != 0) continue;  // unset or another place
    if (row.NodeType != v1::kNodeTypeServer) break;
    if (row.Status == "Ready") leader = row.IP;
  }
  return leader;
}

}  // namespace quellith::networkingapi
