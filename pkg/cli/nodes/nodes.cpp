// nodes list and describe.
#include "pkg/cli/nodes/nodes.h"

#include <ostream>

#include "pkg/cli/output/details.h"
#include "pkg/cli/output/summary.h"

namespace quellith::cli::nodes {

std::vector<Flag> InitListFlags(ListOptions& o) {
  std::vector<Flag> flags = {
      {"node-type", 't', "list flags for nodes resources nodeType.", &o.node_type},
      output::OutputFlag(o.filters, "list more info of nodes resources, you can use -owide."),
  };
  for (auto& flag : output::LabelFlags(o.filters, "nodes")) flags.push_back(std::move(flag));
  return flags;
}

std::vector<Flag> InitDescribeFlags(DescribeOptions& o) {
  return {
      {"ip", 'i', "node's ip which will been described the details.", &o.ip},
      output::FormatFlag(o.format,
                         "node output format of details, you can select yaml or json format."),
  };
}

Result<v1::ListNodesApiResponse> mapToStructUsingJSON(const v1::RawJson& data,
                                                      std::string_view convert_failed) {
  return listing::ReadListReply<v1::NodeResource>(
      data, convert_failed, "Error unmarshaling nodes resources JSON to struct");
}

Outcome ListNodes(const ListOptions& options, const Environment& env) {
  clientset::Conditions query;
  if (!options.node_type.empty()) query.emplace("node_type", options.node_type);
  output::AddLabelConditions(options.filters, query);
  auto data = listing::FetchCollection(options.config, "nodes", query, env);
  if (!data) return ErrorOf(data);
  auto reply = mapToStructUsingJSON(*data);
  if (!reply) return ErrorOf(reply);
  if (reply->List.empty()) {
    listing::Out(env) << output::kNoResourcesFound << "\n";
    return {};
  }
  return printNodes(reply->List, options.filters, listing::Now(env), listing::Out(env));
}

Outcome DescribeNode(const DescribeOptions& options, const Environment& env) {
  if (options.ip.empty()) {
    return std::unexpected(
        "exec node describe cli command failed, please input --ip params or -h to help.");
  }
  auto data = listing::FetchCollection(options.config, "nodes", {{"ip", options.ip}}, env);
  if (!data) return ErrorOf(data);
  auto reply = mapToStructUsingJSON(*data, "node resources convert format failed.");
  if (!reply) return ErrorOf(reply);
  if (reply->List.empty()) {
    listing::Out(env) << output::kNoResourcesFound << "\n";
    return {};
  }
  return output::PrintRecordDetails(options.format, reply->List.front(), listing::Out(env));
}

}  // namespace quellith::cli::nodes
