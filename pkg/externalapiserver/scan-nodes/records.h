// The answer of a LAN scan, as the desktop user interface reads it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "pkg/api/v1/fields.h"

namespace quellith::scannodes {

// A node as the scan shows it; every key is left out when empty.
struct UINode {
  using Self = UINode;
  std::string HostName;
  std::string HostIp;
  std::string HostType;  // "server" or "end-side"
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(HostName, "hostName"), QL_FIELD(HostIp, "hostIp"),
                      QL_FIELD(HostType, "hostType")};
  }
  friend bool operator==(const UINode&, const UINode&) = default;
};

struct SuccessNode {
  using Self = SuccessNode;
  std::vector<UINode> Nodes;        // lone nodes
  std::vector<UINode> Networkings;  // one entry per networking: its leader
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(Nodes, "nodes"), QL_FIELD(Networkings, "networkings")};
  }
  friend bool operator==(const SuccessNode&, const SuccessNode&) = default;
};

struct ScanResult {
  using Self = ScanResult;
  SuccessNode SuccessNodes;                        // always written
  std::map<std::string, std::string> FailedNodes;  // address -> reason
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(SuccessNodes, "success-nodes").Always(),
                      QL_FIELD(FailedNodes, "failed-nodes")};
  }
  friend bool operator==(const ScanResult&, const ScanResult&) = default;
};

// A row of a hit's member list, as its API server lists it (only the keys
// the scan reads).
struct MemberRow {
  using Self = MemberRow;
  std::string IP;
  std::string NodeType;
  std::string HostName;
  std::optional<int> RelativeOrder;  // 0 marks the leader's place
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(IP, "ip"), QL_FIELD(NodeType, "node_type"),
                      QL_FIELD(HostName, "host_name"), QL_FIELD(RelativeOrder, "relative_order")};
  }
  friend bool operator==(const MemberRow&, const MemberRow&) = default;
};

}  // namespace quellith::scannodes
