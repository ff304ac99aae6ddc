#include "pkg/cli/devices/devices.h"

namespace quellith::cli::devices {
namespace {

void AddIfSet(clientset::Conditions& query, const char* key, const std::string& value) {
  if (!value.empty()) query.emplace(key, value);
}

}  // namespace

std::vector<Flag> InitListFlags(ListOptions& o) {
  std::vector<Flag> flags = {
      {"type", 't', "list flags for devices type, eg: gpu, npu, tpu.", &o.type},
      {"product", 'p', "list flags for devices product.", &o.product},
      {"factory", 'f', "list flags for devices factory.", &o.factory},
      {"host-ip", 'i', "list flags for devices in which host ip.", &o.host_ip},
      output::OutputFlag(o.filters, "list more infos of devices resources, you can use -owide."),
  };
  for (auto& flag : output::LabelFlags(o.filters, "devices")) flags.push_back(std::move(flag));
  return flags;
}

std::vector<Flag> InitDescribeFlags(DescribeOptions& o) {
  return {
      {"uuid", 'u', "device's uuid which will been described the details.", &o.uuid},
      output::FormatFlag(o.format,
                         "device output format of details, you can select yaml or json format."),
  };
}

Outcome ListDevices(const ListOptions& options, const Environment& env) {
  clientset::Conditions query;
  AddIfSet(query, "type", options.type);
  AddIfSet(query, "product", options.product);
  AddIfSet(query, "factory", options.factory);
  AddIfSet(query, "ip", options.host_ip);
  return listing::List(DeviceKind(), options.config, std::move(query), options.filters, env);
}

Outcome DescribeDevice(const DescribeOptions& options, const Environment& env) {
  return listing::Describe(DeviceKind(), options.config, options.uuid, options.format, env);
}

}  // namespace quellith::cli::devices
