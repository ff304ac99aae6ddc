#include "pkg/cli/utilizations/utilizations.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <sstream>

#include "pkg/api/v1/converters.h"
#include "pkg/api/v1/json.h"
#include "pkg/cli/homeconfig/loader.h"
#include "pkg/cli/homeconfig/locations.h"
#include "pkg/cli/output/summary.h"
#include "pkg/cli/output/table.h"
#include "pkg/clientset/clientset.h"
#include "pkg/clientset/listing.h"
#include "util/restful/client.h"

namespace quellith::cli::utilizations {

namespace {

std::ostream& Out(const Environment& env) { return env.out != nullptr ? *env.out : std::cout; }
std::ostream& Err(const Environment& env) { return env.err != nullptr ? *env.err : std::cerr; }

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

Result<NodesUtils> ReadNodes(const Environment& env) {
  auto rows = getNodesFromDB(env);
  if (!rows) return ErrorOf(rows);
  return convertNodesUtils(*rows, Err(env));
}

}  // namespace

std::vector<Flag> ListFlags(ListOptions& o) {
  return {{"ip", 'i',
           "List the devices utilization details of the specified node, if ip=nil, default "
           "ip=local-ip.",
           &o.ip}};
}

std::vector<Flag> TopFlags(TopOptions& o) {
  return {
      {"sort-metric", 's',
       "List the resources (avg) utilization of all nodes, sort utilization by metric, default "
       "sort-metric is cpu utilization metric.",
       &o.sort_metric},
      {"asc", 'a',
       "sort resources utilization of all nodes, default asc=false, sort utilization as desc "
       "according to sort-metric.",
       &o.asc},
  };
}

Result<std::vector<v1::DBNodeInfo>> getNodesFromDB(const Environment& env) {
  const std::string path = env.config.empty() ? homeconfig::ReadLocation() : env.config;
  auto config = homeconfig::BuildCliConfig(path);
  if (!config) return ErrorOf(config);
  const auto set = clientset::NewClientset({.Server = env.address, .Port = env.port});
  // The answer is printed as this machine's nodes, and the call carries the
  // home token: the server's socket must belong to root (or this account),
  // not to whoever holds the port while the API server is down.
  const restful::HttpHandler http(
      restful::CallOptions{.local_server = restful::LocalServer::kAlwaysCheck});
  auto nodes = set.Resources("nodes", config->Token);
  nodes.http = &http;
  // user-name=admin is what the route has always been sent; it grants nothing.
  auto data = nodes.Get({{"user-name", "admin"}, {"structured-data", "false"}});
  if (!data) return ErrorOf(data);
  if (data->empty()) return std::vector<v1::DBNodeInfo>{};
  auto text = clientset::JsonText(*data);
  if (!text) return std::unexpected("parse data string to json failed, " + text.error());
  auto rows = v1::FromJson<std::vector<v1::DBNodeInfo>>(*text);
  if (!rows) return std::unexpected("parse data string to json failed, " + rows.error());
  return rows;
}

NodesUtils convertNodesUtils(const std::vector<v1::DBNodeInfo>& rows, std::ostream& err) {
  NodesUtils out;
  for (const auto& row : rows) {
    if (!row.IP || row.IP->empty() || !row.Utilization || row.Utilization->empty()) continue;
    auto utils = v1::ConvertString2ResourcesUtil(*row.Utilization);
    if (!utils) {
      err << fmt::format("node Ip={} convert resources utilization error, {}\n", *row.IP,
                         utils.error());
      continue;
    }
    utilResult result{.nodeIp = *row.IP, .nodeType = row.NodeType.value_or(""), .utils = *utils};
    result.dispalyAvgUtilMap["CPU"] = utils->CpuUtil;
    result.dispalyAvgUtilMap["MEMORY"] = utils->MemUtil;
    struct Sums {
      int count = 0;
      double core = 0;
      double mem = 0;
    };
    std::map<std::string, Sums> groups;
    for (const auto& device : utils->DevicesUtil) {
      if (device.Type == "CPU") continue;
      Sums& sums = groups[Upper(device.Type)];
      ++sums.count;
      sums.core += static_cast<double>(device.CoreUtil);
      sums.mem += static_cast<double>(device.MemUtil);
    }
    for (const auto& [type, sums] : groups) {
      result.dispalyAvgUtilMap[type + "/CORE"] = sums.core / sums.count;
      result.dispalyAvgUtilMap[type + "/MEM"] = sums.mem / sums.count;
    }
    for (const auto& [metric, value] : result.dispalyAvgUtilMap) out.metrics.insert(metric);
    out.results.push_back(std::move(result));
  }
  return out;
}

Outcome ListNodeDevicesUtilization(const ListOptions& options, const Environment& env) {
  std::string ip = options.ip;
  if (ip.empty()) {
    auto local = util::GetIPFromLocalConfig(env.node_env_file);
    if (!local) return ErrorOf(local);
    ip = std::move(*local);
  }
  auto nodes = ReadNodes(env);
  if (!nodes) return ErrorOf(nodes);
  const auto found = std::find_if(nodes->results.begin(), nodes->results.end(),
                                  [&ip](const utilResult& r) { return r.nodeIp == ip; });
  if (found == nodes->results.end() || found->utils.DevicesUtil.empty()) {
    Out(env) << output::kNoResourcesFound << "\n";
    return {};
  }
  output::TableWriter table;
  table.Cells({"UUID", "TYPE", "FACTORY", "IP", "CORE_UTIL", "MEM_UTIL"});
  for (const auto& device : found->utils.DevicesUtil) {
    table.Cells({device.Uuid, device.Type, device.Factory, ip, std::to_string(device.CoreUtil),
                 std::to_string(device.MemUtil)});
  }
  table.Flush(Out(env));
  return {};
}

Outcome TopNodeUtilization(const TopOptions& options, const Environment& env) {
  auto nodes = ReadNodes(env);
  if (!nodes) return ErrorOf(nodes);
  auto& results = nodes->results;
  if (results.empty()) {
    Out(env) << output::kNoResourcesFound << "\n";
    return {};
  }
  std::string metric = Upper(options.sort_metric);
  if (metric.empty()) metric = "CPU";
  if (metric == "MEM") metric = "MEMORY";
  if (!nodes->metrics.contains(metric)) {
    return std::unexpected(std::string(
        "input params --sort-metric error, metric support headers tables title resource fileds."));
  }
  auto value = [&metric](const utilResult& r) {
    const auto found = r.dispalyAvgUtilMap.find(metric);
    return found == r.dispalyAvgUtilMap.end() ? 0.0 : found->second;
  };
  std::stable_sort(results.begin(), results.end(), [&](const utilResult& a, const utilResult& b) {
    return options.asc ? value(a) < value(b) : value(a) > value(b);
  });
  std::vector<std::string> header = {"IP", "NODE_TYPE"};
  header.insert(header.end(), nodes->metrics.begin(), nodes->metrics.end());
  output::TableWriter table;
  table.Cells(header);
  for (const auto& result : results) {
    std::vector<std::string> row = {result.nodeIp, result.nodeType};
    for (const auto& name : nodes->metrics) {
      const auto found = result.dispalyAvgUtilMap.find(name);
      row.push_back(
          found == result.dispalyAvgUtilMap.end() ? "nil" : fmt::format("{:0.2f}", found->second));
    }
    table.Cells(row);
  }
  table.Flush(Out(env));
  return {};
}

}  // namespace quellith::cli::utilizations
