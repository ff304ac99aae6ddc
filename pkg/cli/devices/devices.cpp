#include "pkg/cli/devices/devices.h"

#include <ostream>

#include "pkg/cli/output/details.h"
#include "pkg/cli/output/summary.h"

namespace quellith::cli::devices {
namespace {

constexpr const char* kConvertFailed = "devices resources convert format failed.";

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

Result<v1::ListDevicesApiResponse> mapToStructUsingJSON(const v1::RawJson& data) {
  return listing::ReadListReply<v1::Device>(data, kConvertFailed,
                                            "Error unmarshaling devices resources JSON to struct");
}

Outcome ListDevices(const ListOptions& options, const Environment& env) {
  clientset::Conditions query;
  AddIfSet(query, "type", options.type);
  AddIfSet(query, "product", options.product);
  AddIfSet(query, "factory", options.factory);
  AddIfSet(query, "ip", options.host_ip);
  output::AddLabelConditions(options.filters, query);
  auto data = listing::FetchCollection(options.config, "devices", query, env);
  if (!data) return ErrorOf(data);
  auto reply = mapToStructUsingJSON(*data);
  if (!reply) return ErrorOf(reply);
  if (reply->List.empty()) {
    listing::Out(env) << output::kNoResourcesFound << "\n";
    return {};
  }
  return printDevices(reply->List, options.filters, listing::Now(env), listing::Out(env));
}

Outcome DescribeDevice(const DescribeOptions& options, const Environment& env) {
  if (options.uuid.empty()) {
    return std::unexpected(
        "exec device describe cli command failed, please input --uuid params or -h to help.");
  }
  auto data = listing::FetchCollection(options.config, "devices", {{"uuid", options.uuid}}, env);
  if (!data) return ErrorOf(data);
  auto reply = mapToStructUsingJSON(*data);
  if (!reply) return ErrorOf(reply);
  if (reply->List.empty()) {
    listing::Out(env) << output::kNoResourcesFound << "\n";
    return {};
  }
  return output::PrintRecordDetails(options.format, reply->List.front(), listing::Out(env));
}

}  // namespace quellith::cli::devices
