// The records through which the desktop user interface sees the forming of
// a networking, its summary and its members. Every key is left out when its
// value is empty.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "pkg/api/v1/fields.h"

namespace quellith::networkinginfo {

// The outcome of creating a networking.
struct CreateResult {
  using Self = CreateResult;
  std::vector<std::string> Success;           // agreed IPs, in the order their checks finished
  std::map<std::string, std::string> Failed;  // IP -> why it did not join
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(Success, "success"), QL_FIELD(Failed, "failed")};
  }
  friend bool operator==(const CreateResult&, const CreateResult&) = default;
};

// The summary of a networking.
struct NetworkingInfo {
  using Self = NetworkingInfo;
  int64_t NodeTotal = 0;
  std::map<std::string, std::vector<std::string>> DevicesInfo;  // type -> distinct factories
  std::vector<std::string> Models;                              // distinct model names
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(NodeTotal, "nodeTotal"), QL_FIELD(DevicesInfo, "devicesInfo"),
                      QL_FIELD(Models, "models")};
  }
  friend bool operator==(const NetworkingInfo&, const NetworkingInfo&) = default;
};

// One member as the user interface lists it.
struct UINetworkingNode {
  using Self = UINetworkingNode;
  std::string NodeIp;
  std::string NodeType;
  std::string Hostname;
  std::string Status;  // "Running" for a "Ready" row, else "Failed"
  std::string Reason;
  std::string UpdateTime;
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(NodeIp, "nodeIp"),     QL_FIELD(NodeType, "nodeType"),
                      QL_FIELD(Hostname, "hostname"), QL_FIELD(Status, "status"),
                      QL_FIELD(Reason, "reason"),     QL_FIELD(UpdateTime, "updateTime")};
  }
  friend bool operator==(const UINetworkingNode&, const UINetworkingNode&) = default;
};

}  // namespace quellith::networkinginfo
