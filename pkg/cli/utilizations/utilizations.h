// The utilization commands: how busy the nodes are, from the utilization
// each node's agent stores in its node record, read from the API server of
// this machine. list shows one node's devices, top one line per node.
#pragma once

#include <iosfwd>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "pkg/api/v1/port.h"
#include "pkg/api/v1/rows.h"
#include "pkg/api/v1/types.h"
#include "pkg/cli/flags/flags.h"
#include "util/common/node_env.h"
#include "util/result/result.h"

namespace quellith::cli::utilizations {

struct ListOptions {
  std::string ip;
};

struct TopOptions {
  std::string sort_metric = "cpu";
  bool asc = false;
};

// What the commands reach outside their flags: production values by
// default, tests aim them at their own server and files.
struct Environment {
  std::ostream* out = nullptr;        // nullptr: standard output
  std::ostream* err = nullptr;        // nullptr: standard error, for the log of unreadable records
  std::string address = "127.0.0.1";  // the API server of this machine
  int port = v1::kDefaultAPIServerPort;
  std::string node_env_file = std::string(util::kNodeEnvFilePath);
  // The home configuration whose token is sent; empty: its default location.
  std::string config;
};

std::vector<Flag> ListFlags(ListOptions& options);
std::vector<Flag> TopFlags(TopOptions& options);

// One node with a readable utilization.
struct utilResult {
  std::string nodeIp;
  std::string nodeType;
  v1::ResourcesUtil utils;
  std::map<std::string, double> dispalyAvgUtilMap;  // metric name -> value
};

// The node rows of this machine's API server: GET resources/nodes with
// user-name=admin and structured-data=false and the home configuration's
// token (read from its default location, not checked beforehand) as bearer
// token. No data or an empty list: none. Fails with the loader's error, the
// client's error, or "parse data string to json failed, <cause>".
Result<std::vector<v1::DBNodeInfo>> getNodesFromDB(const Environment& env);

// The results of the rows in reply order and the metric names of this run:
// rows without IP or utilization are passed over, and so are those whose
// utilization does not read (logged on env.err as "node Ip=<ip> convert
// resources utilization error, <cause>"). Metrics: "CPU", "MEMORY", and per
// device type T (upper-cased, so "gpu" and "GPU" entries average together;
// entries typed exactly "CPU" make none) "T/CORE" and "T/MEM", the averages
// over the node's entries of that type.
struct NodesUtils {
  std::vector<utilResult> results;
  std::set<std::string> metrics;
};
NodesUtils convertNodesUtils(const std::vector<v1::DBNodeInfo>& rows, std::ostream& err);

// utilization list: the devices of the node at --ip, or of this node (the
// node env file's NODE_IP) when --ip is empty: the table UUID, TYPE,
// FACTORY, IP, CORE_UTIL, MEM_UTIL, or "No resources found" when the node
// has no result or no device entry.
Outcome ListNodeDevicesUtilization(const ListOptions& options, const Environment& env = {});

// utilization top: one line per node, sorted by --sort-metric (upper-cased;
// "MEM" means "MEMORY"; a node without it counts as 0), largest first
// unless --asc, nodes with equal values in reply order; the columns IP,
// NODE_TYPE and every metric of the run in byte order, values "%0.2f" or
// "nil". "No resources found" when no node has a result; a metric no node
// has fails with "input params --sort-metric error, metric support headers
// tables title resource fileds.".
Outcome TopNodeUtilization(const TopOptions& options, const Environment& env = {});

}  // namespace quellith::cli::utilizations
