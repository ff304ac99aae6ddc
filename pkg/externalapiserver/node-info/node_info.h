// One node's detail as the desktop user interface shows it: its labels,
// capacity, state and utilisations, read from an API server's node records.
#pragma once

#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "pkg/api/v1/fields.h"
#include "pkg/api/v1/types.h"
#include "pkg/externalapiserver/networking-info/peers.h"
#include "util/result/result.h"

namespace quellith::nodeinfo {

// One device of the detail; every key is left out when empty.
struct UIDeviceInfo {
  using Self = UIDeviceInfo;
  std::string Type;
  std::string Factory;
  std::string Core;
  std::string Memory;
  std::string Util;  // mean core utilisation of the device's class, "37.50%"
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(Type, "type"), QL_FIELD(Factory, "factory"), QL_FIELD(Core, "core"),
                      QL_FIELD(Memory, "memory"), QL_FIELD(Util, "util")};
  }
  friend bool operator==(const UIDeviceInfo&, const UIDeviceInfo&) = default;
};

// One node's detail; every key is left out when empty. The memory
// utilisation's key is "MemoryUtil", as the user interface reads it.
struct UINodeInfo {
  using Self = UINodeInfo;
  std::string NodeIP;
  std::string NodeType;
  std::string Hostname;
  std::string OperatingSystem;
  std::string Architecture;
  std::string CPU;
  std::string CPUCore;
  std::string Memory;
  std::vector<UIDeviceInfo> Devices;
  std::string Status;
  std::string Reason;
  std::vector<std::string> Models;
  std::string UpdateTime;
  std::string CPUUtil;
  std::string MemoryUtil;
  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(NodeIP, "nodeIp"),
                      QL_FIELD(NodeType, "nodeType"),
                      QL_FIELD(Hostname, "hostname"),
                      QL_FIELD(OperatingSystem, "operatingSystem"),
                      QL_FIELD(Architecture, "architecture"),
                      QL_FIELD(CPU, "cpu"),
                      QL_FIELD(CPUCore, "cpuCore"),
                      QL_FIELD(Memory, "memory"),
                      QL_FIELD(Devices, "devices"),
                      QL_FIELD(Status, "status"),
                      QL_FIELD(Reason, "reason"),
                      QL_FIELD(Models, "models"),
                      QL_FIELD(UpdateTime, "updateTime"),
                      QL_FIELD(CPUUtil, "cpuUtil"),
                      QL_FIELD(MemoryUtil, "MemoryUtil")};
  }
  friend bool operator==(const UINodeInfo&, const UINodeInfo&) = default;
};

// The detail of the node `node_ip` as the API server at `server_ip` (this
// node's own) lists it, asked with that server's administrator token. The
// JSON of the UINodeInfo of the first record. Fails with ValidationIP's
// text, "get admin tokens failed, <cause>", the listing's failure, the
// codec's, or "node info is nil.".
Result<std::string> GetNodeDetail(std::string_view server_ip, std::string_view node_ip,
                                  const networkinginfo::PeerSettings& peers);

// The detail of one record: IP, type and the label fields always; the rest
// only when the status has a capacity.
UINodeInfo convertUINodesInfo(const v1::NodeResource& node);

// Device class key (v1::GenDeviceTypeFactoryKey) -> mean core utilisation
// with two decimals and "%".
std::map<std::string, std::string> calDevicesAvgUtil(const std::vector<v1::DeviceUtil>& devices);

// The capacity's devices in order, each with its class's average.
std::vector<UIDeviceInfo> convertUIDevicesInfo(const std::vector<v1::DeviceInfo>& devices,
                                               const std::map<std::string, std::string>& averages);

}  // namespace quellith::nodeinfo
