// The collection pass: devices, host facts, allocation, models and labels
// into a new node row and the device rows.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>

#include <fmt/format.h>

#include "pkg/api/v1/converters.h"
#include "pkg/api/v1/generators.h"
#include "pkg/api/v1/json.h"
#include "pkg/api/v1/port.h"
#include "pkg/api/v1/quantity.h"
#include "pkg/api/v1/settings.h"
#include "pkg/api/v1/validation.h"
#include "pkg/clientset/listing.h"
#include "pkg/manager/collection/draxa/draxa.h"
#include "pkg/manager/collection/host/host.h"
#include "pkg/manager/collection/model/model.h"
#include "pkg/manager/local.h"
#include "pkg/manager/workers.h"
#include "util/common/hostname.h"
#include "util/log/log.h"

namespace quellith::manager {
namespace {

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\n\r\f\v");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\n\r\f\v");
  return text.substr(first, last - first + 1);
}

int64_t ClampBytes(uint64_t bytes) {
  constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  return static_cast<int64_t>(std::min(bytes, kMax));
}

std::string BinaryText(uint64_t bytes) {
  return v1::Quantity::FromUnits(ClampBytes(bytes), v1::Quantity::Format::BinarySI).String();
}

// A percentage to two decimals, as printing with "%.2f" and reading back.
double TwoDecimals(double percent) {
  if (!std::isfinite(percent)) return 0;
  return std::strtod(fmt::format("{:.2f}", percent).c_str(), nullptr);
}

v1::DBDeviceInfo MakeDeviceRow(const draxa::DeviceInfo& device, const std::string& node_ip,
                               int64_t version) {
  v1::DBDeviceInfo row;
  row.ResourceVersion = version;
  row.Uuid = device.Uuid;
  row.Type = Lower(device.Type);
  row.Product = Lower(device.Model);
  row.Factory = Lower(device.Vendor);
  row.IP = node_ip;
  row.DriverVersion = device.Platform.DriverVersion;
  row.Runtime = Lower(device.Platform.Name);
  row.RuntimeVersion = Lower(device.Platform.Version);
  row.Capacity = BinaryText(device.MemoryTotal);
  row.Usage = BinaryText(device.MemoryUsed);
  row.Available = BinaryText(device.MemoryFree);
  row.CoreUtil = std::to_string(device.CoreUtil);
  row.MemUtil = std::to_string(device.MemUtil);
  row.Status = "Running";
  return row;
}

void SetDeviceLabels(std::map<std::string, std::string>& labels, const draxa::DeviceInfo& device) {
  const std::string type = Lower(device.Type);
  const std::string vendor = v1::LabelDomain() + "/" + Lower(device.Vendor);
  labels[genDeviceLabelsKey({type, vendor})] = "";
  labels[genDeviceLabelsKey({type, vendor, Lower(device.Model)})] = "";
  labels[genDeviceLabelsKey({type, vendor, "driver-version"})] = device.Platform.DriverVersion;
  labels[genDeviceLabelsKey({type, vendor, "runtime"})] = Lower(device.Platform.Name);
  labels[genDeviceLabelsKey({type, vendor, "runtime-version"})] = Lower(device.Platform.Version);
}

Result<HardwareDevices> CollectDevices(ResourceManager& worker, const CollectSources& sources) {
  HardwareDevices out;
  if (!worker.xpuEnable) {
    log::Info("node not enable xpu plugins to acquire devices info.");
    return out;
  }
  auto collected = sources.devices();
  if (!collected) {
    return std::unexpected(
        fmt::format("collect node devices info failed by third-api, {}", collected.error()));
  }
  if (!collected->has_value() || (*collected)->DeviceCount == 0) {
    log::Info("No draxa devices need to collect.");
    return out;
  }
  const draxa::DraxaInfo& info = **collected;
  const auto read = static_cast<int64_t>(info.Devices.size());
  if (info.DeviceCount == read) {
    log::Info("draxa collect all devices info success, devices info: {}\n", info.String());
  } else {
    log::Info("draxa collect devices error, there had {} devices collect failed.",
              info.DeviceCount - read);
  }
  if (info.Devices.empty()) {
    return std::unexpected(std::string(
        "collect node devices info failed by third-api, draxa collect all devices failed, please "
        "check draxa."));
  }
  const int64_t version = NowUnixMillis();
  for (const draxa::DeviceInfo& device : info.Devices) {
    out.rows.push_back(MakeDeviceRow(device, worker.nodeIp, version));
    if (device.CoreUtil != 0 || device.MemUtil != 0) {
      out.utilizations.push_back({.Type = device.Type,
                                  .Factory = Lower(device.Vendor),
                                  .Uuid = device.Uuid,
                                  .CoreUtil = device.CoreUtil,
                                  .MemUtil = device.MemUtil});
    }
    v1::DeviceInt& cls =
        out.capacity[v1::GenDeviceTypeFactoryKey(device.Type, Lower(device.Vendor))];
    cls.Core += 1000;
    // Saturating: a library reporting absurd totals must not wrap the sum.
    cls.Memory =
        v1::AddResourceSetsInt({.Memory = cls.Memory}, {.Memory = ClampBytes(device.MemoryTotal)})
            .Memory;
    SetDeviceLabels(worker.labels, device);
  }
  return out;
}

// Devices under a guard of their own: an exception counts as no device.
Result<HardwareDevices> getHardwareDevicesInfo(ResourceManager& worker,
                                               const CollectSources& sources) {
  try {
    return CollectDevices(worker, sources);
  } catch (const std::exception& e) {
    log::Error("Recovered from panic while get hardware devices info by xpu plugins: {}", e.what());
    return HardwareDevices{};
  }
}

Result<v1::ResourceSetsInt> calAllocatedResourcesInfo(ResourceManager& worker) {
  auto data = worker.clients.Resources("tasks", worker.adminToken)
                  .Get({{"sync", "true"}, {"host_ip", worker.nodeIp}, {"state", "Running"}});
  if (!data) return ErrorOf(data);
  if (data->text.empty() || data->text == "null") return v1::ResourceSetsInt{};
  auto text = clientset::JsonText(*data);
  if (!text) return std::unexpected("parse string to dbtasks failed, " + text.error());
  return SumTaskRequests(worker.nodeIp, *text);
}

struct HostFigures {
  v1::ResourceSetsInt capacity;
  v1::ResourceSetsInt available;
  v1::ResourcesUtil utilization;
};

Result<HostFigures> getHostResources(ResourceManager& worker, const CollectSources& sources,
                                     const HardwareDevices& devices) {
  auto host = sources.host();
  if (!host) return std::unexpected("collect node cpu/memory info failed, " + host.error());
  worker.labels[v1::LabelHostOS()] = host->OperatingSystem;
  worker.labels[v1::LabelCPUArch()] = host->CPU.Architecture;
  worker.labels["cpu." + v1::LabelDomain() + "/vendor-id"] = host->CPU.VendorId;
  worker.labels[v1::LabelCPUModelName()] = host->CPU.ModelName;
  auto allocation = calAllocatedResourcesInfo(worker);
  if (!allocation) {
    return std::unexpected(fmt::format(
        "collect node cpu/memory info failed, calculate allocated resource info failed, {}",
        allocation.error()));
  }
  HostFigures out;
  out.capacity.CPU = host->CPU.Cores > std::numeric_limits<int64_t>::max() / 1000
                         ? std::numeric_limits<int64_t>::max()
                         : host->CPU.Cores * 1000;
  out.capacity.Memory = ClampBytes(host->Memory.Total);
  out.capacity.Devices = devices.capacity;
  out.available = AvailableResources(
      out.capacity, {.CPU = worker.cpuReserve, .Memory = worker.memReserve}, *allocation);
  out.utilization.CpuUtil = TwoDecimals(host->CPU.Utilization);
  out.utilization.MemUtil = TwoDecimals(host->Memory.Utilization);
  out.utilization.DevicesUtil = devices.utilizations;
  return out;
}

struct ReadyModels {
  std::optional<std::vector<std::string>> names;  // none: model collection off
  std::string message;
};

Result<ReadyModels> getReadyModelInfo(ResourceManager& worker, const CollectSources& sources) {
  ReadyModels out;
  if (!worker.modelEnable) {
    worker.labels.erase(v1::LabelModels());
    return out;
  }
  auto models = sources.models(worker.nodeIp);
  if (!models) return std::unexpected("collect node models info failed, " + models.error());
  std::vector<std::string> ready;
  std::vector<std::string> others;
  for (const model::Model& entry : *models) (entry.Ready() ? ready : others).push_back(entry.Name);
  if (!others.empty())
    out.message = fmt::format("node models=[{}] not ready.", fmt::join(others, ", "));
  auto label = v1::ConvertModels2String(ready);
  if (!label) {
    return std::unexpected("setting node's model-labels failed, parse slice to string error, " +
                           label.error());
  }
  worker.labels[v1::LabelModels()] = *label;
  out.names = std::move(ready);
  return out;
}

void setDefaultLables4Node(ResourceManager& worker, const CollectSources& sources) {
  worker.labels[v1::LabelNodeIP()] = worker.nodeIp;
  worker.labels[v1::LabelNodeType()] = worker.nodeType;
  auto name = sources.host_name();
  if (!name) log::Error("{}", name.error());
  worker.labels[v1::LabelHostName()] = name ? *name : std::string();
}

Result<v1::DBNodeInfo> makeNewDBNodeInfo(ResourceManager& worker, const CollectSources& sources,
                                         const HostFigures& figures, const ReadyModels& models) {
  setDefaultLables4Node(worker, sources);
  v1::DBNodeInfo row;
  row.IP = worker.nodeIp;
  row.NodeType = worker.nodeType;
  auto text = v1::ConvertModels2String(models.names);
  if (!text) return std::unexpected("make new node info failed, " + text.error());
  row.Models = std::move(*text);
  row.Capacity = v1::String(v1::ConvertResourceInt2Sets(figures.capacity));
  row.Reserved = v1::String(v1::ConvertResourceInt2Sets(
      v1::ResourceSetsInt{.CPU = worker.cpuReserve, .Memory = worker.memReserve}));
  row.Available = v1::String(v1::ConvertResourceInt2Sets(figures.available));
  row.Utilization = v1::String(figures.utilization);
  row.Labels = v1::ConvertLabels2String(worker.labels);
  row.Message = "";
  return row;
}

Collection Collect(ResourceManager& worker, const CollectSources& sources) {
  Collection out;
  auto fail = [&out](std::string error) {
    out.error = std::move(error);
    return out;
  };
  auto devices = getHardwareDevicesInfo(worker, sources);
  if (!devices) return fail(devices.error());
  auto figures = getHostResources(worker, sources, *devices);
  if (!figures) return fail(figures.error());
  auto models = getReadyModelInfo(worker, sources);
  if (!models) return fail(models.error());
  auto row = makeNewDBNodeInfo(worker, sources, *figures, *models);
  if (!row) return fail(row.error());
  updateNodeMessage(*row, {models->message});
  out.node = std::move(*row);
  out.devices = std::move(devices->rows);
  return out;
}

}  // namespace

int64_t NowUnixMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

CollectSources DefaultCollectSources() {
  return {
      .devices = [] { return draxa::DraxaCollector().Collect(); },
      .host = [] { return host::GetHostInfo(); },
      .models =
          [](const std::string& ip) { return model::CollectModelInfo(ip, v1::ModelServerPort()); },
      .host_name = [] { return util::GetHostName(); },
  };
}

Collection CollectNodeResourcesInfo(ResourceManager& worker, const CollectSources& sources) {
  try {
    return Collect(worker, sources);
  } catch (const std::exception& e) {
    Collection out;
    out.error =
        fmt::format("Recovered from panic while collect hardware resources info: {}", e.what());
    return out;
  }
}

v1::ResourceSetsInt AvailableResources(const v1::ResourceSetsInt& capacity,
                                       const v1::ResourceSetsInt& reserve,
                                       const v1::ResourceSetsInt& allocation) {
  // SubResourceSetsInt never goes below 0 and ignores classes the capacity
  // lacks; the reserve holds no device class.
  v1::ResourceSetsInt host_part = v1::SubResourceSetsInt(
      v1::SubResourceSetsInt({.CPU = capacity.CPU, .Memory = capacity.Memory}, reserve),
      {.CPU = allocation.CPU, .Memory = allocation.Memory});
  v1::ResourceSetsInt devices =
      v1::SubResourceSetsInt({.Devices = capacity.Devices}, {.Devices = allocation.Devices});
  return {.CPU = host_part.CPU,
          .Memory = host_part.Memory,
          .Storage = 0,
          .Devices = std::move(devices.Devices)};
}

Result<std::optional<v1::ResourceSetsInt>> TaskRequestsInt(const std::string& text) {
  auto requests = v1::ConvertString2Resource(text);
  if (!requests) return std::unexpected(requests.error());
  // The route that writes tasks does not check amounts: a negative request
  // added into the allocation would raise what the node offers.
  if (auto amounts = v1::ValidateRequestAmounts(*requests); !amounts) return ErrorOf(amounts);
  return v1::ConvertResourceSet2Int(*requests);
}

Result<v1::ResourceSetsInt> SumTaskRequests(const std::string& node_ip, const std::string& data) {
  if (data.empty()) return v1::ResourceSetsInt{};
  auto tasks = v1::FromJson<std::vector<v1::DBTask>>(data);
  if (!tasks) return std::unexpected("parse string to dbtasks failed, " + tasks.error());
  v1::ResourceSetsInt sum;
  for (const v1::DBTask& task : *tasks) {
    if (task.DeletedAt && !task.DeletedAt->empty()) continue;
    if (!task.Requests || task.Requests->empty() || task.State != "Running") continue;
    auto ints = TaskRequestsInt(*task.Requests);
    if (!ints) {
      log::Error("node={} task={} convert format failed, {}", node_ip, task.Name, ints.error());
      continue;
    }
    if (*ints) sum = v1::AddResourceSetsInt(sum, **ints);
  }
  return sum;
}

std::string genDeviceLabelsKey(const std::vector<std::string>& parts) {
  std::string key;
  for (const std::string& part : parts) {
    if (!key.empty()) key += ".";
    key += Trim(part);
  }
  return key;
}

bool IsDeviceLabelKey(const std::string& key) {
  for (const char* type : {"cpu", "gpu", "npu", "accelerator", "all"}) {
    if (key.starts_with(std::string(type) + "." + v1::LabelDomain() + "/")) return true;
  }
  return false;
}

}  // namespace quellith::manager
