#include "pkg/externalapiserver/node-info/node_info.h"

#include <fmt/format.h>

#include "pkg/api/v1/generators.h"
#include "pkg/api/v1/json.h"
#include "pkg/api/v1/json_codec.h"
#include "pkg/api/v1/settings.h"
#include "pkg/api/v1/validation.h"
#include "pkg/clientset/paths.h"
#include "pkg/clientset/resource_client.h"
#include "pkg/externalapiserver/ui-text/ui_text.h"

QL_JSON_INSTANTIATE(quellith::nodeinfo::UIDeviceInfo);
QL_JSON_INSTANTIATE(quellith::nodeinfo::UINodeInfo);

namespace quellith::nodeinfo {
namespace {

std::string Label(const v1::Labels& labels, const std::string& key) {
  auto found = labels.find(key);
  return found == labels.end() ? std::string() : found->second;
}

std::string QuantityText(const std::optional<v1::Quantity>& quantity) {
  return quantity ? quantity->String() : std::string();
}

}  // namespace

Result<std::string> GetNodeDetail(std::string_view server_ip, std::string_view node_ip,
                                  const networkinginfo::PeerSettings& peers) {
  if (auto valid = v1::ValidationIP(node_ip); !valid) return ErrorOf(valid);
  auto token = networkinginfo::AdminToken(server_ip, peers);
  if (!token) return ErrorOf(token);
  clientset::ResourceClient client;
  client.address = std::string(server_ip);
  client.port = peers.ApiPort();
  client.apiBasePath = std::string(clientset::kResourcesPath);
  client.proof = token->proof;
  auto data = client.WithResourceType("nodes")
                  .WithOauthToken(token->token)
                  .Get({{"ip", std::string(node_ip)}});
  if (!data) return ErrorOf(data);
  auto listing = v1::FromJson<v1::ListNodesApiResponse>(data->text.empty() ? "null" : data->text);
  if (!listing) return ErrorOf(listing);
  if (listing->List.empty()) return std::unexpected(std::string("node info is nil."));
  return v1::ToJson(convertUINodesInfo(listing->List.front()));
}

UINodeInfo convertUINodesInfo(const v1::NodeResource& node) {
  UINodeInfo info;
  info.NodeIP = node.Spec.IP;
  info.NodeType = node.Spec.NodeType;
  const auto& labels = node.ObjectMeta.Labels;
  const std::string& domain = v1::LabelDomain();
  info.Hostname = Label(labels, domain + "/host-name");
  info.OperatingSystem = Label(labels, "host." + domain + "/os");
  info.Architecture = Label(labels, "cpu." + domain + "/arch");
  info.CPU = Label(labels, "cpu." + domain + "/model-name");

  const auto& status = node.Status;
  if (!status.Capacity) return info;
  info.CPUCore = QuantityText(status.Capacity->CPU);
  info.Memory = QuantityText(status.Capacity->Memory);
  info.Status = status.State;
  info.Reason = status.Reason;
  info.Models = status.Models;
  if (status.Timestamp && status.Timestamp->UpdatedTime) {
    info.UpdateTime = uitext::TimeText(*status.Timestamp->UpdatedTime);
  }
  std::map<std::string, std::string> averages;
  if (status.Utilization) {
    info.CPUUtil = uitext::NumberText(status.Utilization->CpuUtil) + "%";
    info.MemoryUtil = uitext::NumberText(status.Utilization->MemUtil) + "%";
    averages = calDevicesAvgUtil(status.Utilization->DevicesUtil);
  }
  info.Devices = convertUIDevicesInfo(status.Capacity->Devices, averages);
  return info;
}

std::map<std::string, std::string> calDevicesAvgUtil(const std::vector<v1::DeviceUtil>& devices) {
  struct totalCount {
    double total = 0;
    double count = 0;
  };
  std::map<std::string, totalCount> sums;
  for (const auto& device : devices) {
    auto& sum = sums[v1::GenDeviceTypeFactoryKey(device.Type, device.Factory)];
    sum.total += static_cast<double>(device.CoreUtil);
    sum.count += 1;
  }
  std::map<std::string, std::string> averages;
  for (const auto& [key, sum] : sums) averages[key] = uitext::PercentText(sum.total / sum.count);
  return averages;
}

std::vector<UIDeviceInfo> convertUIDevicesInfo(const std::vector<v1::DeviceInfo>& devices,
                                               const std::map<std::string, std::string>& averages) {
  std::vector<UIDeviceInfo> rows;
  rows.reserve(devices.size());
  for (const auto& device : devices) {
    UIDeviceInfo row;
    row.Type = device.Type;
    row.Factory = device.Factory;
    row.Core = QuantityText(device.Core);
    row.Memory = QuantityText(device.DeviceMemory);
    if (auto found = averages.find(v1::GenDeviceTypeFactoryKey(device.Type, device.Factory));
        found != averages.end()) {
      row.Util = found->second;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace quellith::nodeinfo
